/*
 * Turns an error class and code into a text to show. ErrorText chooses a lookup by class: errno
 * values, resolver results and QAL codes go through switches or tests, while engine results are
 * found in tables of consecutive codes. Most texts are written as a key, a bar and the English
 * wording, and pass through LocalizedCString before they are returned; those without a bar are
 * returned as written. LastErrorText feeds the stored last error into the same path. Callers get a
 * pointer they must not free, and one that came from strerror may be overwritten by a later
 * strerror call.
 */
#include "runtime/error_texts.h"

#include "qal/qal_error.h"
#include "runtime/localization.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace {

// Texts used in more than one place are named here, so that a key and its wording stay the same
// wherever they appear. The part before the bar is the key, the part after it the English text.
const char* const kCall = "IDUS_ERROR_QAL_SCANNER_CALL|Error in scanner call";
const char* const kOpen = "IDUS_ERROR_QAL_FILE_OPEN|Cannot open file";
const char* const kMem = "IDUS_ERROR_ENOMEM|Cannot allocate memory";
const char* const kRead = "IDUS_ERROR_QAL_READ|Read error";
const char* const kInvalid = "IDUS_ERROR_EINVAL|Invalid argument";
const char* const kNoEnt = "IDUS_ERROR_ENOENT|No such file or directory";
const char* const kTimedOut = "IDUS_ERROR_ETIMEDOUT|Connection timed out";
const char* const kNoSpace = "IDUS_ERROR_ENOSPC|No space left on device";
const char* const kTooLarge = "IDUS_ERROR_EFBIG|File too large";
const char* const kCorrupted = "IDUS_ERROR_QAL_FILE_CORRUPTED|File is corrupted";
const char* const kNotInitialized = "IDUS_ERROR_QAL_NOT_INITIALIZED|Not initialized";
const char* const kPathNotFound = "IDUS_ERROR_QAL_PATH_NOT_FOUND|Path not found";
const char* const kFileSharing = "IDUS_ERROR_QAL_FILE_SHARING_VIOLATION|File sharing violation";

// A result text: localised when it holds a key (a bar), else as it stands.
const char* Text(const char* text)
{
    // kMem holds a bar and is looked up, while "Exception" has none and comes back unchanged. A
    // plain text must therefore never contain a bar.
    return strchr(text, '|') != nullptr ? LocalizedCString(text) : text;
}

// One block of engine result codes: the texts of first, first + 1, ...
struct Block
{
    // The block covers first up to, but not including, first + count.
    uint32_t first;
    const char* const* texts;
    uint32_t count;
};

const char* const kBlock0[] = {"IDUS_ERROR_QAL_SUCCESS|Success"};
// Codes 5000 and 5001. Neither text has a key, so both read the same in every language.
const char* const kBlock5000[] = {"Sorinth error", "Exception"};
// The position in the array is the code: the fourth entry, kMem, belongs to 6003. Inserting or
// removing an entry in the middle would move every later code to the wrong text, so new ones go at
// the end; this holds for all the blocks.
const char* const kBlock6000[] = {kCorrupted,
                                  "IDUS_ERROR_QAL_MODULE_NOT_COMPATIBLE|Module not compatible",
                                  kNoEnt,
                                  kMem,
                                  "Module changed",
                                  kOpen,
                                  "Invalid application type",
                                  "Module already loaded",
                                  "Module already attached"};
// Covers 7000 to 7022. Several codes may share one text, as 7010 to 7012 do with kInvalid, and
// each still needs its own entry to keep the following ones in place.
const char* const kBlock7000[] = {"Not supported",
                                  "Module init",
                                  kMem,
                                  kOpen,
                                  "IDUS_ERROR_QAL_FILE_READ|Cannot read from file",
                                  "IDUS_ERROR_QAL_FILE_WRITE|Cannot write to file",
                                  "IDUS_ERROR_QAL_SWAPFILE_CREATE|Cannot create swapfile",
                                  "IDUS_ERROR_QAL_SWAPFILE_DELETE|Cannot delete swapfile",
                                  "IDUS_ERROR_QAL_FILE_SEEK|Cannot seek in file",
                                  "IDUS_ERROR_QAL_INSUFFICIENT_BUFFER|Insufficient buffer",
                                  kInvalid,
                                  kInvalid,
                                  kInvalid,
                                  "Failed",
                                  "IDUS_ERROR_QAL_INVALID_SIGNATURE|Invalid signature",
                                  kNotInitialized,
                                  "IDUS_ERROR_QAL_NOT_FOUND|Not found",
                                  "No more",
                                  "IDUS_ERROR_QAL_FILE_ACCESS_DENIED|File access denied",
                                  kFileSharing,
                                  kPathNotFound,
                                  "IDUS_ERROR_QAL_FILE_LOCK_VIOLATION|File lock violation",
                                  kTimedOut};
// Two codes, 7500 and 7501, with the same text. They form a block of their own because 7023 to
// 7499 have no texts.
const char* const kBlock7500[] = {kRead, kRead};
const char* const kBlock8000[] = {"IDUS_ERROR_QAL_MISSING_SCANNER|Scanner is missing"};
// Covers 9000 to 9011. Similar conditions can be worded differently from the 7000 block: 9006 says
// "Permission denied", 7018 "File access denied".
const char* const kBlock9000[] = {kOpen,
                                  kRead,
                                  "IDUS_ERROR_QAL_WRITE|Write error",
                                  "Stream encode",
                                  "Stream decode",
                                  "Stream opened",
                                  "IDUS_ERROR_EACCES|Permission denied",
                                  "Stream not opened",
                                  "Stream not ready",
                                  kFileSharing,
                                  "Stream not found",
                                  kPathNotFound};
const char* const kBlock9500[] = {"Session invalid type"};
// Codes 10000 to 10021. No entry here has a key, so these are not translated.
const char* const kBlock10000[] = {"Arch open",
                                   "Arch EOA",
                                   "Arch error",
                                   "Arch unknown method",
                                   "Arch CRC",
                                   "Arch write",
                                   "Arch memory",
                                   "Arch wrong password",
                                   "Arch broken file",
                                   "Arch CRC or password",
                                   "Arch not arch",
                                   "Arch read",
                                   "Arch broken archive",
                                   "Arch no next vol",
                                   "Arch bad archive",
                                   "Arch no unpacker",
                                   "Arch unpack error",
                                   "Arch unsupported option",
                                   "Arch cannot perform action",
                                   "Arch error updating archive",
                                   "Arch EOA error",
                                   "Arch too many levels"};
// Set in two columns but read along the rows: 11001 is kMem, 11002 "Packet no such attribute" and
// 11003 "Packet buffer too small".
const char* const kBlock11000[] = {"Packet type mismatch",     kMem,
                                   "Packet no such attribute", "Packet buffer too small",
                                   "Packet unknown type",      "Packet give length",
                                   "Packet import failed",     "Packet unknown format",
                                   "Packet readonly",          "Packet not tree"};
const char* const kBlock11500[] = {"Engine open error", kTooLarge, kTimedOut};
// Covers 12000 to 12012. The next block starts at 12200, and the codes between them get the
// general text of ModuleErrorText.
const char* const kBlock12000[] = {"Action error",
                                   "Action error locked",
                                   "Action error access denied",
                                   "Action error file already exists",
                                   "Action invalid",
                                   "Action unable clean",
                                   "Action clean restart needed",
                                   "Action arch register",
                                   "Action arch update",
                                   "Action quarantine error",
                                   "Action no cleaner",
                                   "Action arch update parent",
                                   "Action deferred"};
const char* const kBlock12200[] = {"Action error register", "Action error register not admin",
                                   "Action error register not fixed"};
const char* const kBlock13000[] = {"Firewall rules error", "Invalid firewall info class",
                                   "Invalid firewall xml"};
// Starts at 14001, not 14000: the first entry is 14001 and the last, "Kesmar object rejected", is
// 14015. Code 14000 itself belongs to no block.
const char* const kBlock14001[] = {kNoSpace,
                                   "Kesmar storage out of range",
                                   "Kesmar storage needs alloc",
                                   kOpen,
                                   kOpen,
                                   "Kesmar cache not opened",
                                   "Kesmar cache doesn't exist",
                                   "Kesmar cache already exists",
                                   kNoSpace,
                                   kTooLarge,
                                   kCorrupted,
                                   "Kesmar cache exception",
                                   "Kesmar cannot add object",
                                   kNoEnt,
                                   "Kesmar object rejected"};
const char* const kBlock15000[] = {kNotInitialized, kNoSpace};
// Also counts from 1, so 16000 has no text of its own.
const char* const kBlock16001[] = {"FL reload modules exception"};

// Takes the count from the array, so a text added at the end is picked up without touching the
// table. It needs the array itself; with a pointer sizeof would give a wrong count.
#define PELKS_BLOCK(first, texts)                                                                            \
    {                                                                                                        \
        first, texts, sizeof(texts) / sizeof(texts[0])                                                       \
    }
// The ranges do not overlap, so their order does not affect which text is found. A block that
// grows must still end before the next one begins.
const Block kBlocks[] = {
    PELKS_BLOCK(0, kBlock0),         PELKS_BLOCK(5000, kBlock5000),   PELKS_BLOCK(6000, kBlock6000),
    PELKS_BLOCK(7000, kBlock7000),   PELKS_BLOCK(7500, kBlock7500),   PELKS_BLOCK(8000, kBlock8000),
    PELKS_BLOCK(9000, kBlock9000),   PELKS_BLOCK(9500, kBlock9500),   PELKS_BLOCK(10000, kBlock10000),
    PELKS_BLOCK(11000, kBlock11000), PELKS_BLOCK(11500, kBlock11500), PELKS_BLOCK(12000, kBlock12000),
    PELKS_BLOCK(12200, kBlock12200), PELKS_BLOCK(13000, kBlock13000), PELKS_BLOCK(14001, kBlock14001),
    PELKS_BLOCK(15000, kBlock15000), PELKS_BLOCK(16001, kBlock16001),
};
#undef PELKS_BLOCK

// Returns the raw text, key included, and leaves the translation to the caller, which passes it
// through Text. That is why plain and keyed texts can be mixed freely in the cases.
const char* QalCodeText(uint32_t code)
{
    switch (code) {
    case QAL_ERR_SUCCESS:
        return "IDUS_ERROR_QAL_SUCCESS|Success";
    case QAL_ERR_UNSPECIFIED:
        return "IDUS_ERROR_QAL_UNSPEC|Unspecified error";
    case QAL_ERR_NO_MEMORY:
        return kMem;
    case QAL_ERR_READ:
        return kRead;
    case QAL_ERR_WRITE:
        return "IDUS_ERROR_QAL_WRITE|Write error";
    case QAL_ERR_NOT_AVAILABLE:
        return "IDUS_ERROR_QAL_LASTERR_SUPPORT|Last error unsupported";
    case QAL_ERR_EOF:
        return "IDUS_ERROR_QAL_EOF|End of file";
    case QAL_ERR_CORRUPTED:
        return kCorrupted;
    case QAL_ERR_INSUFFICIENT_BUFFER:
        return "IDUS_ERROR_QAL_INSUFFICIENT_BUFFER|Insufficient buffer";
    case QAL_ERR_NOTHING_TO_DO:
        return "IDUS_ERROR_QAL_NOTHING_TODO|Nothing to do";
    case QAL_ERR_INVALID_ARGUMENT:
        return kInvalid;
    case QAL_ERR_NOT_FOUND:
        return kNoEnt;
    case QAL_ERR_PATH_NOT_FOUND:
        return kPathNotFound;
    case QAL_ERR_ACCESS_DENIED:
        return "IDUS_ERROR_EACCES|Permission denied";
    case QAL_ERR_SHARING_VIOLATION:
        return "IDUS_ERROR_QAL_SHARING_VIOLATION|Sharing violation";
    case QAL_ERR_TIMEOUT:
        return kTimedOut;
    case QAL_ERR_WOULD_BLOCK:
        // The C library supplies the wording here and for EINTR. These have no key, so Text hands
        // them on as they are.
        return strerror(EAGAIN);
    case QAL_ERR_INTERRUPTED:
        return strerror(EINTR);
    case QAL_ERR_NO_MODMAP_DIR:
        return "IDUS_ERROR_QAL_NOMODMAPDIR|Modules mapping directory not found";
    case QAL_ERR_LOCK_VIOLATION:
        return "IDUS_ERROR_QAL_LOCK_VIOLATION|Lock violation";
    case QAL_ERR_ALREADY_EXISTS:
        return "IDUS_ERROR_EEXIST|File exists";
    case QAL_ERR_STREAM_NOT_READY:
        return "Stream not ready";
    case QAL_ERR_TOO_LARGE:
        return kTooLarge;
    case QAL_ERR_CONNECTION_REFUSED:
        return "IDUS_ERROR_ECONNREFUSED|Connection refused";
    case QAL_ERR_CANNOT_LOAD_LIBRARY:
        return "IDUS_ERROR_QAL_DLOPEN|Cannot load library";
    case QAL_ERR_CONNECTION_RESET:
        return "IDUS_ERROR_ECONNRESET|Connection reset by peer";
    case QAL_ERR_CONNECTION_CLOSED:
        return "IDUS_ERROR_QAL_CONN_CLOSED|Connection closed";
    case QAL_ERR_SCANNER:
        return "IDUS_ERROR_QAL_SCANNER_UNSPEC|Unspecified scanner error";
    case QAL_ERR_SCANNER_NOT_INITIALISED:
        return "IDUS_ERROR_QAL_SCANNER_NOT_INITIALIZED|Scanner not initialized";
    case QAL_ERR_SCANNER_CALL:
        return kCall;
    case QAL_ERR_SCANNER_NOT_FOUND:
        return "IDUS_ERROR_QAL_SCANNER_NOT_FOUND|Scanner not found";
    // A code without a case still gets a translatable text, so the result is never null.
    default:
        return "IDUS_ERROR_QAL_UNKNOWN|Unknown error";
    }
}

// Unlike QalCodeText this returns finished text, because gai_strerror's messages have no key and
// must not be looked up.
const char* ResolverText(uint32_t code)
{
    // getaddrinfo's results are negative in glibc, and the cast brings the sign back: EAI_NONAME,
    // -2, arrives as 0xFFFFFFFE.
    int rc = static_cast<int>(code);
    // Two different results, a name without addresses and an unknown name, are shown to the user
    // as the same thing.
    if (rc == EAI_NODATA || rc == EAI_NONAME)
        return LocalizedCString("IDUS_ERROR_HOST_NOT_FOUND|Host not found");
    if (rc == EAI_MEMORY)
        return LocalizedCString(kMem);
    return gai_strerror(rc);
}

} // namespace

// Translates the errno values listed here and leaves the others to the system. It shares constants
// with the tables above, so ENOENT reads the same whether it comes from a system call or from
// engine code 6002.
const char* ErrnoText(int err)
{
    const char* text;
    switch (err) {
    case EPERM:
        text = "IDUS_ERROR_EPERM|Operation not permitted";
        break;
    case ENOENT:
        text = kNoEnt;
        break;
    case EIO:
        text = "IDUS_ERROR_EIO|Input/output error";
        break;
    case ENOMEM:
        text = kMem;
        break;
    case EACCES:
        text = "IDUS_ERROR_EACCES|Permission denied";
        break;
    case EBUSY:
        text = "IDUS_ERROR_EBUSY|Device or resource busy";
        break;
    case EEXIST:
        text = "IDUS_ERROR_EEXIST|File exists";
        break;
    case ENOTDIR:
        text = "IDUS_ERROR_ENOTDIR|Not a directory";
        break;
    case EISDIR:
        text = "IDUS_ERROR_EISDIR|Is a directory";
        break;
    case EINVAL:
        text = kInvalid;
        break;
    case EFBIG:
        text = kTooLarge;
        break;
    case ENOSPC:
        text = kNoSpace;
        break;
    case EROFS:
        text = "IDUS_ERROR_EROFS|Read-only file system";
        break;
    case EADDRNOTAVAIL:
        text = "IDUS_ERROR_EADDRNOTAVAIL|Cannot assign requested address";
        break;
    case ECONNABORTED:
        text = "IDUS_ERROR_ECONNABORTED|Connection aborted";
        break;
    case ECONNRESET:
        text = "IDUS_ERROR_ECONNRESET|Connection reset by peer";
        break;
    case ETIMEDOUT:
        text = kTimedOut;
        break;
    case ECONNREFUSED:
        text = "IDUS_ERROR_ECONNREFUSED|Connection refused";
        break;
    case ELOOP:
        text = "IDUS_ERROR_ELOOP|Too many levels of symbolic links";
        break;
    case ENAMETOOLONG:
        text = "IDUS_ERROR_ENAMETOOLONG|File name too long";
        break;
    case EHOSTDOWN:
        text = "IDUS_ERROR_EHOSTDOWN|Host is down";
        break;
    case EHOSTUNREACH:
        text = "IDUS_ERROR_EHOSTUNREACH|No route to host";
        break;
    case ENOTEMPTY:
        text = "IDUS_ERROR_ENOTEMPTY|Directory not empty";
        break;
    default:
        // Returns directly, bypassing the lookup at the end, since the system's message has no
        // key. strerror also produces a text for numbers it does not know.
        return strerror(err);
    }
    return LocalizedCString(text);
}

// The same number means different things in different classes, so a code is only meaningful
// together with its class. Each branch returns text that is ready to show.
const char* ErrorText(uint32_t errClass, uint32_t code)
{
    switch (errClass) {
    case QAL_ERRCLASS_ERRNO:
        // errno values are signed ints stored in an unsigned field; the cast restores them.
        return ErrnoText(static_cast<int>(code));
    case QAL_ERRCLASS_RESOLVER:
        return ResolverText(code);
    case QAL_ERRCLASS_QAL:
        // The only branch that has to translate here, because QalCodeText returns its texts
        // untranslated.
        return Text(QalCodeText(code));
    case QAL_ERRCLASS_ENGINE:
        return ModuleErrorText(code);
    default:
        return LocalizedCString(kMem);
    }
}

// Searches the blocks one after another for the one holding the code. For 7004 the block at 7000
// matches, the difference 4 is below its 23 entries, and the fifth text, "Cannot read from file",
// is used.
const char* ModuleErrorText(uint32_t code)
{
    for (const Block& block : kBlocks)
        if (code >= block.first && code - block.first < block.count)
            return Text(block.texts[code - block.first]);
    // Codes in the gaps between blocks or beyond the last one are reported as a general scanner
    // call error.
    return LocalizedCString(kCall);
}

const char* LastErrorText(void)
{
    // Reads the value once, so class and code come from the same error. The class is in the low 32
    // bits and the code in the high ones: 0x0000000200000001 is class 1, code 2.
    uint64_t last = QalGetLastError();
    return ErrorText(static_cast<uint32_t>(last), static_cast<uint32_t>(last >> 32));
}
