// The OS layer's per-thread last error and the mappings of error codes.
#pragma once

#include <cstdint>

typedef uint32_t qal_resid_t;

enum QalErrorClass : uint32_t
{
    QAL_ERRCLASS_ERRNO = 0,
    QAL_ERRCLASS_RESOLVER = 1,
    QAL_ERRCLASS_QAL = 2,
    QAL_ERRCLASS_ENGINE = 3,
};

// Codes that the layer sets itself (class 2); the full list is in qal_error.cpp.
enum QalErrorCode : uint32_t
{
    QAL_ERR_SUCCESS = 0,
    QAL_ERR_UNSPECIFIED = 1,
    QAL_ERR_NO_MEMORY = 2,
    QAL_ERR_READ = 3,
    QAL_ERR_WRITE = 4,
    QAL_ERR_NOT_AVAILABLE = 5,
    QAL_ERR_EOF = 6,
    QAL_ERR_CORRUPTED = 7,
    QAL_ERR_INSUFFICIENT_BUFFER = 8,
    QAL_ERR_NOTHING_TO_DO = 9,
    QAL_ERR_INVALID_ARGUMENT = 10,
    QAL_ERR_NOT_FOUND = 11,
    QAL_ERR_PATH_NOT_FOUND = 12,
    QAL_ERR_ACCESS_DENIED = 13,
    QAL_ERR_SHARING_VIOLATION = 14,
    QAL_ERR_TIMEOUT = 15,
    QAL_ERR_WOULD_BLOCK = 16,
    QAL_ERR_INTERRUPTED = 17,
    QAL_ERR_NO_MODMAP_DIR = 18,
    QAL_ERR_LOCK_VIOLATION = 19,
    QAL_ERR_ALREADY_EXISTS = 20,
    QAL_ERR_STREAM_NOT_READY = 21,
    QAL_ERR_TOO_LARGE = 22,
    QAL_ERR_CONNECTION_REFUSED = 23,
    QAL_ERR_CANNOT_LOAD_LIBRARY = 24,
    QAL_ERR_BROKEN_PIPE = 25,
    QAL_ERR_NOT_CONNECTED = 26,
    QAL_ERR_CONNECTION_RESET = 27,
    QAL_ERR_CONNECTION_CLOSED = 28,
    QAL_ERR_CANNOT_OPEN_FILE = 86,
    QAL_ERR_CANNOT_READ_FILE = 87,
    QAL_ERR_CANNOT_WRITE_FILE = 88,
    QAL_ERR_CANNOT_SEEK_FILE = 89,
    QAL_ERR_INVALID_SIGNATURE = 90,
    QAL_ERR_NOT_INITIALISED = 91,
    QAL_ERR_ENGINE_NOT_FOUND = 92,
    QAL_ERR_SCANNER = 2000,
    QAL_ERR_SCANNER_NOT_INITIALISED = 2001,
    QAL_ERR_SCANNER_CALL = 2002,
    QAL_ERR_SCANNER_NOT_FOUND = 2003,
};

struct QalLastError
{
    uint32_t errClass;
    uint32_t code;
};

// A lazily initialised part of the layer; finalised when the last user leaves.
struct QalInitModule
{
    uint32_t initialised;
    int (*init)(void);
    void (*fini)(void);
};

using QalLogHookFn = void (*)(int level, const char* format, ...);
// Diagnostic lines of library code (1 errors, 2 traces); none by default.
extern QalLogHookFn QalLogHook;

int QalInit(void);
void QalDeinit(void);
int QalInitModuleOnce(QalInitModule* module);

void QalSetLastError(uint32_t errClass, uint32_t code);
void QalSetErrorCode(uint32_t code);
// Class in the low half, code in the high half; {2, 5} without a record.
uint64_t QalGetLastError(void);
uint32_t QalGetErrorCode(void);
QalLastError* QalLastErrorRecord(void);
void QalLastErrorCleanup(void);

uint32_t QalErrnoToErrorCode(int err);
qal_resid_t QalErrorToResId(uint32_t code);
uint32_t QalErrorToModuleResult(uint32_t code);
