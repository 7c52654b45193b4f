// Operations on paths longer than the system's limit: a child process walks
// the path with chdir in steps below 1024 characters, runs the operation on
// the remaining relative name and sends a result record back over a socket
// pair (with the descriptor, for an open). Layer-internal: only the OS
// layer's own units include it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>

#include "base/cbuffer.h"
#include "qal/qal_error.h"
#include "qal/qal_internal.h"
#include "qal/qal_rawinfo.h"

enum QalCallAtOp : uint32_t
{
    QAL_CALLAT_OPEN = 0,
    QAL_CALLAT_REMOVE = 1,
    QAL_CALLAT_ACCESS = 2,
    QAL_CALLAT_RENAME = 3,
    QAL_CALLAT_STAT = 4,
    QAL_CALLAT_STATFS = 5,
    QAL_CALLAT_GET_RAW_INFO = 6,
    QAL_CALLAT_SET_RAW_INFO = 7,
    QAL_CALLAT_UTIMES = 8,
    QAL_CALLAT_GET_XATTR = 9,
    QAL_CALLAT_SET_XATTR = 10,
    QAL_CALLAT_REMOVE_XATTR = 11,
};

// Results of QalCallAt.
enum : int
{
    QAL_CALLAT_OK = 0,
    QAL_CALLAT_NO_PATH = -1,
    QAL_CALLAT_NO_SOCKETS = -2,
    QAL_CALLAT_NO_FORK = -3,
    QAL_CALLAT_NO_WAIT = -4,
    QAL_CALLAT_CHILD_FAILED = -5,
    QAL_CALLAT_NO_RECORD = -6,
    QAL_CALLAT_NO_DATA = -7,
};

// Argument records: read by the child from its copy of the parent's memory.
struct call_flags_arg_t
{
    uint32_t flags;
};

struct call_name_arg_t
{
    uint32_t nameOffset;
    uint32_t renameFlags; // RENAME_NOREPLACE for a rename that must not replace
};

struct call_utimes_arg_t
{
    struct timeval times[2];
};

struct call_raw_info_arg_t
{
    QalRawFileInfo info;
};

struct call_get_xattr_arg_t
{
    uint32_t nameOffset;
    size_t size; // 0 asks for the length
    uint32_t position;
};

struct call_set_xattr_arg_t
{
    uint32_t nameOffset;
    size_t size;
    uint32_t position;
    uint32_t dataOffset;
};

// Result records: sent by the child, native widths.
struct call_base_ret_t
{
    int32_t result; // for an open the received descriptor, or -1
    int32_t err;
};
static_assert(sizeof(call_base_ret_t) == 8);

struct call_stat_ret_t
{
    int32_t result;
    int32_t err;
    uint32_t isLink;
    uint32_t statOffset; // of the appended struct stat; 0 when none
};
static_assert(sizeof(call_stat_ret_t) == 16);

struct call_statfs_ret_t
{
    uint64_t available; // all bits set on failure
    int32_t err;
};

struct call_raw_info_ret_t
{
    int32_t result;
    int32_t err;
    QalRawFileInfo info;
};
static_assert(sizeof(call_raw_info_ret_t) == 48);

struct call_xattr_ret_t
{
    ssize_t result;
    int32_t err;
    uint32_t dataOffset; // of the appended bytes; 0 when none
};

// Runs the operation on the path in a child. 0 when a result record arrived
// (the operation's outcome is in it), else one of the negative codes above.
// `result` must hold its zeroed head record.
int QalCallAt(uint32_t opcode, const char* path, const CBuffer* argument, CBuffer* result);

// Sets the last error after a long-path call: EACCES for a failed call,
// else the record's errno when `failed`.
void QalCallAtSetError(int callResult, bool failed, int err);

// QalCallAt of an operation whose reply record opens with `result` and
// `err`, with the last error set as QalCallAtSetError does; 0, or -1.
template <class Ret>
int QalCallAtRecord(uint32_t opcode, const char* path, const CBuffer* argument,
                    CParamStructHelper<Ret>* result)
{
    if (result->Head() == nullptr) {
        QalSetErrno(ENOMEM);
        return -1;
    }
    int rc = QalCallAt(opcode, path, argument, result);
    bool failed = rc < 0 || result->Head()->result < 0;
    QalCallAtSetError(rc, failed, rc < 0 ? 0 : result->Head()->err);
    return failed ? -1 : 0;
}

// QalCallAtRecord of an operation that replies with a call_base_ret_t.
int QalCallAtBase(uint32_t opcode, const char* path, const CBuffer* argument);
