/*
 * Keeps a last-error record for each thread and translates it into QAL codes, resource ids and
 * module results. Setters store a raw value with its class; the translation waits until
 * QalGetErrorCode reads the record. The code also counts the users of the library and starts
 * modules on demand: QalInitModuleOnce registers a module once its init succeeds, and the
 * QalDeinit that brings the count to 0 runs the registered fini functions. g_initMutex guards the
 * count and the module list.
 */
#include "qal/qal_error.h"

#include "base/abort.h"
#include "qal/qal_internal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>

namespace {

const char kInitSource[] = "Shared/Library/QalOsApi/unix/init";
constexpr uint32_t kMaxModules = 10;

pthread_mutex_t g_initMutex = PTHREAD_MUTEX_INITIALIZER;
int32_t g_userCount = 0;
uint32_t g_moduleCount = 0;
QalInitModule* g_modules[kMaxModules];

pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
bool g_keyPresent = false;

void CreateKey()
{
    // The destructor, free, releases a thread's record when the thread ends. If no key can be
    // made, g_keyPresent stays false and errors are not recorded.
    g_keyPresent = pthread_key_create(&g_key, free) == 0;
}

// Several errno values may share a code, so the translation cannot be turned back.
struct ErrnoRow
{
    int err;
    uint32_t code;
};

// Keyed by symbolic names: the numbers differ between platforms.
const ErrnoRow kErrnoTable[] = {
    {0, 0},
    {ENOMEM, 2},
    {EIO, 3},
    {ERANGE, 8},
    {ENAMETOOLONG, 8},
    {EFAULT, 10},
    {EINVAL, 10},
    {ENOENT, 11},
    {ENOTDIR, 11},
    {EACCES, 13},
    {ETIMEDOUT, 15},
    {EAGAIN, 16},
    {EINPROGRESS, 16},
    {EINTR, 17},
    {ECONNREFUSED, 23},
    {EPIPE, 25},
    {ENOTCONN, 26},
    {ECONNRESET, 27},
    {EPERM, 29},
    {ESRCH, 30},
    {ENXIO, 31},
    {E2BIG, 32},
    {ENOEXEC, 33},
    {EBADF, 34},
    {ECHILD, 35},
    {ENOTBLK, 36},
    {EBUSY, 37},
    {EEXIST, 38},
    {EXDEV, 39},
    {ENODEV, 40},
    {EISDIR, 41},
    {ENFILE, 42},
    {EMFILE, 43},
    {ENOTTY, 44},
    {ETXTBSY, 45},
    {EFBIG, 46},
    {ENOSPC, 47},
    {ESPIPE, 48},
    {EROFS, 49},
    {EMLINK, 50},
    {ENOSYS, 51},
    {ENOTEMPTY, 52},
    {ELOOP, 53},
    {ENOMSG, 54},
    {ENODATA, 55},
    {ETIME, 56},
    {EPROTO, 58},
    {EBADMSG, 59},
    {EOVERFLOW, 60},
    {EUSERS, 62},
    {ENOTSOCK, 63},
    {EDESTADDRREQ, 64},
    {EMSGSIZE, 65},
    {EPROTOTYPE, 66},
    {ENOPROTOOPT, 67},
    {EPROTONOSUPPORT, 68},
    {ESOCKTNOSUPPORT, 69},
    {EPFNOSUPPORT, 70},
    {EAFNOSUPPORT, 71},
    {EADDRINUSE, 72},
    {EADDRNOTAVAIL, 73},
    {ENETDOWN, 74},
    {ENETUNREACH, 75},
    {ENETRESET, 76},
    {ECONNABORTED, 77},
    {ENOBUFS, 78},
    {EHOSTDOWN, 79},
    {EHOSTUNREACH, 80},
    {EALREADY, 81},
    {EDQUOT, 83},
    {ECANCELED, 85},
};

struct EngineRow
{
    uint32_t result;
    uint32_t code;
};

const EngineRow kEngineTable[] = {
    {0, 0},      {5000, 1},   {7002, 2},    {7500, 3},   {7501, 3},  {6000, 7},   {14011, 7}, {6003, 8},
    {7009, 8},   {7010, 10},  {7011, 10},   {7012, 10},  {6002, 11}, {14014, 11}, {7020, 12}, {9011, 12},
    {7018, 13},  {9006, 13},  {7019, 14},   {9009, 14},  {7022, 15}, {11502, 15}, {7021, 19}, {11501, 46},
    {14010, 46}, {14001, 47}, {14009, 47},  {15001, 47}, {6005, 86}, {7003, 86},  {9000, 86}, {14004, 86},
    {14005, 86}, {7004, 87},  {9001, 87},   {7005, 88},  {9002, 88}, {7008, 89},  {7014, 90}, {7015, 91},
    {15000, 91}, {7016, 92},  {8000, 2003},
};

// Indexed by error code, so the order matters and the 15 entries must match the bound in
// QalErrorToModuleResult; code 8 gives 7009.
const uint32_t kModuleResults[15] = {0,    5000, 7002, 7004, 7005, 5000, 5000, 5000,
                                     7009, 5000, 7010, 7016, 7020, 7018, 7019};

} // namespace

QalLogHookFn QalLogHook = nullptr;

int QalInit(void)
{
    pthread_mutex_lock(&g_initMutex);
    ++g_userCount;
    pthread_mutex_unlock(&g_initMutex);
    return 0;
}

void QalDeinit(void)
{
    pthread_mutex_lock(&g_initMutex);
    if (--g_userCount < 0)
        AbortCheck(kInitSource, 76);
    if (g_userCount == 0) {
        // Modules end in the order they were registered, with the mutex held, so a fini must not
        // call functions that take it. Resetting the flags and the count lets modules start again
        // later.
        for (uint32_t i = 0; i < g_moduleCount; ++i) {
            QalInitModule* m = g_modules[i];
            if (m->initialised == 0)
                AbortCheck(kInitSource, 82);
            if (m->fini != nullptr)
                m->fini();
            m->initialised = 0;
        }
        g_moduleCount = 0;
    }
    pthread_mutex_unlock(&g_initMutex);
}

int QalInitModuleOnce(QalInitModule* module)
{
    // Fast path without the mutex: the acquire load pairs with the release store below, so a
    // thread that sees the flag set also sees what init wrote. The second check under the mutex
    // stops two threads from both running init.
    if (__atomic_load_n(&module->initialised, __ATOMIC_ACQUIRE) != 0)
        return 0;
    pthread_mutex_lock(&g_initMutex);
    int result = 0;
    if (module->initialised == 0) {
        if (module->init() == 0) {
            if (g_moduleCount >= kMaxModules)
                AbortCheck(kInitSource, 64);
            g_modules[g_moduleCount++] = module;
            __atomic_store_n(&module->initialised, 1u, __ATOMIC_RELEASE);
        } else {
            // The flag stays 0 and nothing is registered, so a later call tries init again.
            result = 1;
        }
    }
    pthread_mutex_unlock(&g_initMutex);
    return result;
}

// Makes the thread's record, zeroed, on first use. NULL means that there is no key or no memory,
// so callers must test for it.
QalLastError* QalLastErrorRecord(void)
{
    pthread_once(&g_keyOnce, CreateKey);
    if (!g_keyPresent)
        return nullptr;
    auto* rec = static_cast<QalLastError*>(pthread_getspecific(g_key));
    if (rec != nullptr)
        return rec;
    rec = static_cast<QalLastError*>(calloc(1, sizeof(QalLastError)));
    if (rec == nullptr)
        return nullptr;
    if (pthread_setspecific(g_key, rec) != 0)
        AbortCheck(kInitSource, 130);
    return rec;
}

void QalLastErrorCleanup(void)
{
    pthread_once(&g_keyOnce, CreateKey);
    if (g_keyPresent) {
        // The record must be fetched before its key is deleted. CreateKey does not run again
        // afterwards, so later calls find no key and errors are no longer kept.
        QalLastError* own = static_cast<QalLastError*>(pthread_getspecific(g_key));
        pthread_key_delete(g_key);
        g_keyPresent = false;
        // Deleting the key runs no destructors; the caller's own record is freed here.
        free(own);
    }
}

void QalSetLastError(uint32_t errClass, uint32_t code)
{
    QalLastError* rec = QalLastErrorRecord();
    if (rec == nullptr)
        return;
    rec->errClass = errClass;
    rec->code = code;
}

void QalSetErrorCode(uint32_t code)
{
    QalSetLastError(QAL_ERRCLASS_QAL, code);
}

void QalSetErrnoError(int err)
{
    QalSetLastError(QAL_ERRCLASS_ERRNO, static_cast<uint32_t>(err));
}

void QalSetErrno(int err)
{
    // Creating the record may change errno, so errno is set last.
    QalSetErrnoError(err);
    errno = err;
}

int QalFailErrno(void)
{
    QalSetErrno(errno);
    return -1;
}

uint64_t QalGetLastError(void)
{
    QalLastError* rec = QalLastErrorRecord();
    if (rec == nullptr)
        return uint64_t{QAL_ERRCLASS_QAL} | (uint64_t{QAL_ERR_NOT_AVAILABLE} << 32);
    // The class takes the low 32 bits and the untranslated code the high 32, so code 2 contributes
    // 0x200000000.
    return uint64_t{rec->errClass} | (uint64_t{rec->code} << 32);
}

uint32_t QalErrnoToErrorCode(int err)
{
    for (const ErrnoRow& row : kErrnoTable)
        if (row.err == err)
            return row.code;
    return QAL_ERR_UNSPECIFIED;
}

static uint32_t EngineResultToErrorCode(uint32_t result)
{
    for (const EngineRow& row : kEngineTable)
        if (row.result == result)
            return row.code;
    return QAL_ERR_SCANNER_CALL;
}

uint32_t QalGetErrorCode(void)
{
    QalLastError* rec = QalLastErrorRecord();
    if (rec == nullptr)
        return QAL_ERR_NOT_AVAILABLE;
    switch (rec->errClass) {
    case QAL_ERRCLASS_ERRNO:
        return QalErrnoToErrorCode(static_cast<int>(rec->code));
    case QAL_ERRCLASS_RESOLVER:
        return rec->code == static_cast<uint32_t>(EAI_MEMORY) ? QAL_ERR_NO_MEMORY : QAL_ERR_UNSPECIFIED;
    case QAL_ERRCLASS_QAL:
        return rec->code;
    case QAL_ERRCLASS_ENGINE:
        return EngineResultToErrorCode(rec->code);
    default:
        return QAL_ERR_NOT_AVAILABLE;
    }
}

// The ids are not in code order: 24 gives offset 0x18, 27 gives 0x19, 29 gives 29 + 7 = 0x24 and
// 25 gives 0x5D. The ranges do not overlap, and unlisted codes share offset 1 with code 1.
qal_resid_t QalErrorToResId(uint32_t code)
{
    const qal_resid_t base = 0x14100000;
    if (code <= 24)
        return base + code;
    if (code == 25 || code == 26)
        return base + 0x5D + (code - 25);
    if (code == 27 || code == 28)
        return base + 0x19 + (code - 27);
    if (code >= 29 && code <= 85)
        return base + code + 7;
    if (code >= 86 && code <= 92)
        return base + code + 9;
    if (code >= 2000 && code <= 2003)
        return base + 0x1F + (code - 2000);
    return base + 1;
}

uint32_t QalErrorToModuleResult(uint32_t code)
{
    return code < 15 ? kModuleResults[code] : 5000;
}

void QalSetCloseOnExec(int fd)
{
    // Reading the flags first keeps the other descriptor flags. A descriptor that is not open ends
    // in AbortCheck.
    int flags = fcntl(fd, F_GETFD);
    if (flags == -1)
        AbortCheck(kInitSource, 643);
    if ((flags & FD_CLOEXEC) == 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1)
        AbortCheck(kInitSource, 643);
}
