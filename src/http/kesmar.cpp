/*
 * Measures a caller's block of records, then streams the same records as a multipart body whose
 * length is announced before the first byte. KesmarUpload has KesmarBodyLength check the records,
 * add up the length and write value lengths, file sizes and fitted ranges back into them; it then
 * opens the stream and walks the block again, sending what those fields say. Both walks must skip
 * the same records and count the same bytes. A file that does not match its measured size ends the
 * call as kKesmarIncomplete. The socket writer and the memory senders further down stand apart
 * from this path.
 */
#include "http/kesmar.h"

#include "base/abort.h"
#include "base/tu_charset.h"
#include "http/http_result.h"
#include "http/kesmar_key.h"
#include "qal/qal_addr.h"
#include "qal/qal_file_attrs.h"
#include "qal/qal_fsops.h"
#include "qal/qal_socket.h"
#include "streams/scrambled_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

KesmarClockHookFn KesmarClockHook = nullptr;

namespace {

const char kAbortUnit[] = "Shared/Library/Cloud/Kesmar/kms_comm2";
constexpr int kAbortLine = 38;
constexpr uint32_t kPathBuffer = 1024;
constexpr uint64_t kTwoGiB = 0x80000000ull;
constexpr uint32_t kReadAccess = 257;
constexpr uint32_t kOpenExisting = 3;
// 24 dashes and 8 fixed characters, then 7 characters of the clock stamp.
constexpr uint32_t kBoundaryLength = 39;
const uint32_t kScrambledList[] = {QAL_ATTR_SCRAMBLED, 0, QAL_ATTR_END, 0};

const char kFieldHead[] = "Content-Disposition: form-data; name=\"";
const char kFieldTail[] = "\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
const char kFileMiddle[] = "\"; filename=\"";
const char kFileTail[] = "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
// The final 2 is the line break KesmarUpload writes after each part's content. For a field that
// gives 38 + 38 + 2 = 78, for a file 38 + 13 + 45 + 2 = 98. A change to any of these texts changes
// the announced length with it, and the assertion below has to follow.
constexpr uint64_t kFieldOverhead = sizeof kFieldHead - 1 + sizeof kFieldTail - 1 + 2;
constexpr uint64_t kFileOverhead = sizeof kFieldHead - 1 + sizeof kFileMiddle - 1 + sizeof kFileTail - 1 + 2;
static_assert(kFieldOverhead == 78 && kFileOverhead == 98);

const _qal_filename_attrs_t_* ScrambledAttrs()
{
    return reinterpret_cast<const _qal_filename_attrs_t_*>(kScrambledList);
}

// Says which kinds carry a file name. It guards each use of fileName, because the records of the
// other kinds may end before that member, and reading it there would run into the next record.
bool IsFileKind(uint32_t kind)
{
    return kind == kKesmarMemoryFile || kind == kKesmarScrambledFile || kind == kKesmarScrambledRange ||
           kind == kKesmarPlainFile || kind == kKesmarPlainRange;
}

// A name or file name that would break out of its quotes or its line.
bool SafeName(const char* text)
{
    // An empty name passes; NULL does not, which lets the later strlen and string appends go
    // without a check.
    return text != nullptr && strpbrk(text, "\"\r\n") == nullptr;
}

std::string LocalPath(const uint16_t* path)
{
    char buffer[kPathBuffer] = {};
    TuU16ToLocale(path, buffer, sizeof buffer);
    return buffer;
}

// The file's size, or false when it cannot be had or is 2 GiB or more.
bool FileSize(const uint16_t* path, uint32_t* size)
{
    *size = 0;
    if (path == nullptr)
        return false;
    uint64_t bytes = 0;
    // 2147483647 bytes is the largest size accepted. Every failure leaves the size at 0, which
    // ContentLength relies on when it ignores the result.
    if (QalPathStat(LocalPath(path).c_str(), nullptr, nullptr, &bytes, nullptr) != 0 || bytes >= kTwoGiB)
        return false;
    *size = static_cast<uint32_t>(bytes);
    return true;
}

// The offset counts bytes, not records, since records differ in size. A recordSize larger than the
// kind needs is stepped over whole.
KesmarPart* RecordAt(KesmarPart* first, uint64_t offset)
{
    return reinterpret_cast<KesmarPart*>(reinterpret_cast<uint8_t*>(first) + offset);
}

// The content length of one record, fitting ranges; -1 refuses the block.
int64_t ContentLength(KesmarPart* part)
{
    if (!SafeName(part->name))
        return -1;
    if (IsFileKind(part->kind)) {
        // The file name sits at a different place in each union member, so the kind has to pick
        // the member. The same choice is made in PartOverhead and WritePartHead, and a new file
        // kind has to be added to all three.
        const char* fileName = part->kind == kKesmarMemoryFile ? part->memory.fileName
                               : part->kind == kKesmarScrambledFile || part->kind == kKesmarPlainFile
                                   ? part->file.fileName
                                   : part->range.fileName;
        if (!SafeName(fileName))
            return -1;
    }
    switch (part->kind) {
    case kKesmarText:
        if (part->text.value == nullptr)
            return -1;
        // Overwrites whatever length the caller set; the sending walk uses this value and does not
        // measure the text again.
        part->text.valueLength = static_cast<uint32_t>(strlen(part->text.value));
        return part->text.valueLength;
    case kKesmarMemoryFile:
    case kKesmarMemoryField:
        return part->memory.length;
    case kKesmarScrambledFile:
    case kKesmarPlainFile:
        // A file that cannot be measured is not refused: it counts as 0 bytes here. Sending then
        // fails to open it, or finds bytes beyond the 0 announced, and reports it as not read
        // exactly.
        FileSize(part->file.path, &part->file.size);
        return part->file.size;
    case kKesmarScrambledRange:
    case kKesmarScrambledRangeField:
    case kKesmarPlainRange: {
        uint32_t size = 0;
        // The range becomes empty and the part still counts with its head, as for a whole file
        // without a size.
        if (!FileSize(part->range.path, &size)) {
            part->range.offset = 0;
            part->range.length = 0;
            return 0;
        }
        // An offset past the end keeps its length and reads from the start.
        if (size - part->range.offset < part->range.length)
            part->range.length = 0;
        // Works together with the unsigned subtraction above. With a size of 100, offset 80 and
        // length 50 leave 20 bytes, so the length becomes 0. With offset 120 the difference wraps
        // to 4294967276, the length stays 50 and only the offset is reset, so this test has to
        // come second.
        if (size < part->range.offset)
            part->range.offset = 0;
        return part->range.length;
    }
    default:
        return -1;
    }
}

// The bytes around one part's content, which must equal what WritePartHead and the closing line
// break send. The 4 is the "--" before the boundary and the line break after it. The kmc_valid
// field, for example, takes 39 + 4 + 9 + 78 = 130 bytes, plus 1 for its value.
uint64_t PartOverhead(const KesmarPart* part, uint32_t boundaryLength)
{
    uint64_t n = boundaryLength + 4 + strlen(part->name);
    if (!IsFileKind(part->kind))
        return n + kFieldOverhead;
    const char* fileName = part->kind == kKesmarMemoryFile ? part->memory.fileName
                           : part->kind == kKesmarScrambledFile || part->kind == kKesmarPlainFile
                               ? part->file.fileName
                               : part->range.fileName;
    return n + kFileOverhead + strlen(fileName);
}

[[nodiscard]] uint32_t WriteText(HttpStream* stream, const std::string& text)
{
    return HttpStreamWrite(stream, reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

[[nodiscard]] uint32_t WritePartHead(HttpStream* stream, const std::string& boundary, const KesmarPart* part)
{
    std::string head = "--" + boundary + "\r\n" + kFieldHead + part->name;
    if (IsFileKind(part->kind)) {
        const char* fileName = part->kind == kKesmarMemoryFile ? part->memory.fileName
                               : part->kind == kKesmarScrambledFile || part->kind == kKesmarPlainFile
                                   ? part->file.fileName
                                   : part->range.fileName;
        head += std::string(kFileMiddle) + fileName + kFileTail;
    } else {
        head += kFieldTail;
    }
    return WriteText(stream, head);
}

// Bytes from memory, scrambled piece by piece through a work buffer when asked.
[[nodiscard]] uint32_t WriteBytes(HttpStream* stream, const uint8_t* data, uint32_t length, bool scramble,
                                  bool modeB)
{
    // Tested before the pointer, so an empty part may have NULL data.
    if (length == 0)
        return HTTP_OK;
    if (data == nullptr)
        return HTTP_ERR_SEND;
    if (!scramble)
        return HttpStreamWrite(stream, data, length);
    // The caller's bytes are const and stay as they are; only the copy is scrambled. Passing the
    // offset keeps the key running across pieces: 40000 bytes go out as 16384, 16384 and 7232,
    // scrambled from positions 0, 16384 and 32768.
    std::vector<uint8_t> work(kKesmarPiece);
    for (uint32_t at = 0; at < length;) {
        uint32_t piece = std::min(length - at, kKesmarPiece);
        memcpy(work.data(), data + at, piece);
        if (modeB)
            KesmarScrambleB(work.data(), piece, at);
        else
            KesmarScrambleA(work.data(), piece, at);
        uint32_t rc = HttpStreamWrite(stream, work.data(), piece);
        if (rc != HTTP_OK)
            return rc;
        at += piece;
    }
    return HTTP_OK;
}

// The request path: the URL from the first "/" after its scheme, NULL
// without one; a URL without a scheme is the path itself.
const char* RequestPath(const char* url)
{
    for (const char* scheme : {"https://", "http://"}) {
        size_t n = strlen(scheme);
        if (strncasecmp(url, scheme, n) == 0)
            return strchr(url + n, '/');
    }
    return url;
}

} // namespace

namespace {

// Counts up to the end of the last member the kind uses, so a caller may leave out trailing
// members that mean nothing for it. With 8-byte pointers the head is 24 bytes, a text needs 36 and
// a scrambled range field 40, while a range with a file name needs 48.
uint32_t NativeSize(uint32_t kind)
{
    constexpr uint32_t head = offsetof(KesmarPart, text);
    switch (kind) {
    case kKesmarText:
        return head + static_cast<uint32_t>(offsetof(decltype(KesmarPart::text), valueLength) + sizeof(uint32_t));
    case kKesmarMemoryFile:
        return head + static_cast<uint32_t>(sizeof(KesmarPart::memory));
    case kKesmarMemoryField:
        return head + static_cast<uint32_t>(offsetof(decltype(KesmarPart::memory), length) + sizeof(uint32_t));
    case kKesmarScrambledFile:
    case kKesmarPlainFile:
        return head + static_cast<uint32_t>(offsetof(decltype(KesmarPart::file), size) + sizeof(uint32_t));
    case kKesmarScrambledRange:
    case kKesmarPlainRange:
        return head + static_cast<uint32_t>(sizeof(KesmarPart::range));
    case kKesmarScrambledRangeField:
        return head + static_cast<uint32_t>(offsetof(decltype(KesmarPart::range), path) + sizeof(void*));
    default:
        return 0;
    }
}

} // namespace

uint32_t KesmarPartSize(uint32_t kind)
{
    // Rounded up so that records laid end to end stay aligned.
    constexpr uint32_t align = alignof(KesmarPart);
    // With an alignment of 8, the 36 bytes of a text become 40. An unknown kind stays at 0, the
    // mark both walks test for.
    return (NativeSize(kind) + align - 1) / align * align;
}

KesmarResult KesmarMapResult(uint32_t rc)
{
    switch (rc) {
    case HTTP_OK:
    // A peer that closes after the reply body is the normal end of a read, so it counts as
    // success.
    case HTTP_ERR_CLOSED:
        return kKesmarOk;
    case HTTP_ERR_NO_MEMORY:
        return kKesmarNoMemory;
    case HTTP_ERR_NO_OUTPUT:
        return kKesmarNoOutput;
    case HTTP_ERR_RESOLVE:
        return kKesmarResolveFailed;
    case HTTP_ERR_CONNECT:
        return kKesmarConnectFailed;
    case HTTP_ERR_PROXY_AUTH:
        return kKesmarProxyAuthRequired;
    case HTTP_ERR_BAD_ARGUMENT:
        return kKesmarBadArguments;
    case HTTP_ERR_SEND:
        return kKesmarSendFailed;
    case HTTP_ERR_MALFORMED:
        return kKesmarMalformedReply;
    default:
        break;
    }
    // 20008 to 20019 become 12 to 23, and 20021 to 20028 become 24 to 31. 20020 lies between the
    // two ranges and was handled above; 20029 falls through to kKesmarOtherError. The arithmetic
    // needs both enums to keep their order without gaps in these ranges.
    if (rc >= HTTP_ERR_PROXY_RESOLVE && rc <= HTTP_ERR_CUT_SHORT)
        return static_cast<KesmarResult>(kKesmarPassedOnFirst + (rc - HTTP_ERR_PROXY_RESOLVE));
    if (rc >= HTTP_ERR_WOULD_BLOCK && rc <= HTTP_ERR_UNUSED_28)
        return static_cast<KesmarResult>(kKesmarPassedOnSecond + (rc - HTTP_ERR_WOULD_BLOCK));
    return kKesmarOtherError;
}

void KesmarMakeBoundary(char* out)
{
    time_t now = KesmarClockHook != nullptr ? KesmarClockHook() : time(nullptr);
    char stamp[9];
    snprintf(stamp, sizeof stamp, "%8" PRIx32, static_cast<uint32_t>(now));
    // The stamp is padded to 8 characters and cut to 7, which keeps the length fixed but drops the
    // last hex digit. A clock of 0x65A1B2C3 gives "65a1b2c", so the boundary changes every 16
    // seconds.
    snprintf(out, kBoundaryLength + 1, "------------------------3kMBisMe%.7s", stamp);
}

int64_t KesmarBodyLength(KesmarPart* parts, uint32_t count, uint32_t boundaryLength, KesmarPart* extra)
{
    if (parts == nullptr)
        return -1;
    uint64_t total = 0;
    uint64_t offset = 0;
    // Runs one step past the count to take in the extra record, which lies outside the block and
    // therefore moves no offset.
    for (uint32_t i = 0; i <= count; ++i) {
        KesmarPart* part = i < count ? RecordAt(parts, offset) : extra;
        if (part == nullptr)
            break;
        if (i < count)
            offset += part->recordSize;
        uint32_t native = KesmarPartSize(part->kind);
        // A record too short for its kind is skipped without being looked into. For an unknown
        // kind only the common head can be asked for: a shorter record is skipped, a longer one
        // refuses the whole block below.
        if (part != extra && (native == 0 ? part->recordSize < offsetof(KesmarPart, text)
                                          : part->recordSize < native)) {
            continue;
        }
        if (native == 0)
            return -1;
        int64_t content = ContentLength(part);
        if (content < 0)
            return -1;
        total += PartOverhead(part, boundaryLength) + static_cast<uint64_t>(content);
        // Stops at once, so later records are neither checked nor fitted; the block must not be
        // sent after this result.
        if (total > kKesmarMaxBody)
            return static_cast<int64_t>(kKesmarMaxBody + 1);
    }
    // The closing line: "--", the boundary, "--" and a line break.
    total += boundaryLength + 6;
    return static_cast<int64_t>(std::min<uint64_t>(total, kKesmarMaxBody + 1));
}

int KesmarSendFilePart(HttpStream* stream, const uint16_t* path, uint32_t length, uint32_t scramble,
                       uint64_t offset, uint8_t scrambledOnDisk)
{
    if (path == nullptr)
        return -2;
    ScrambledFile* file = ScrambledFileOpen(LocalPath(path).c_str(), scrambledOnDisk ? ScrambledAttrs() : nullptr,
                                            kReadAccess, kOpenExisting);
    if (file == nullptr)
        return -2;
    // The offset moves only the reading position. The key position in the loop below counts from
    // the first byte sent, so a range is scrambled as if it were a whole file.
    if (offset != 0 && ScrambledFileSeek(file, static_cast<int64_t>(offset), 0) == UINT64_MAX) {
        ScrambledFileClose(file);
        return -2;
    }
    std::vector<uint8_t> piece(kKesmarPiece);
    uint32_t sent = 0;
    int result = 0;
    // Reads on to the end of the file even when the length has been reached, so that surplus bytes
    // are noticed. For a length of 20000, a file of 20000 gives 0 once a read returns nothing; one
    // of 20001 has its first 20000 bytes sent and gives -2, as does a shorter one. More than
    // length is never written.
    for (;;) {
        int64_t n = ScrambledFileRead(file, piece.data(), kKesmarPiece);
        if (n < 0) {
            result = -2;
            break;
        }
        if (n == 0) {
            result = sent == length ? 0 : -2;
            break;
        }
        auto take = static_cast<uint32_t>(n);
        bool excess = take > length - sent;
        if (excess)
            take = length - sent;
        if (scramble != 0)
            KesmarScrambleA(piece.data(), take, sent);
        if (take > 0 && HttpStreamWrite(stream, piece.data(), take) != HTTP_OK) {
            result = -1;
            break;
        }
        sent += take;
        if (excess) {
            result = -2;
            break;
        }
    }
    ScrambledFileClose(file);
    return result;
}

uint32_t KesmarUpload(const char* host, uint32_t port, const char* url, KesmarPart* parts, uint32_t count,
                      uint8_t* reply, uint32_t replySize, uint32_t* received, uint32_t addValid,
                      const char* proxyHost, uint32_t proxyPort, const char* proxyUser, const char* proxyPassword,
                      uint8_t tls, const uint32_t* certificate, const HttpVerifyPair* verify)
{
    // Cleared before the arguments are checked, so every return leaves a defined count.
    if (received != nullptr)
        *received = 0;
    if (host == nullptr || url == nullptr || parts == nullptr || count == 0 || (replySize != 0 && reply == nullptr))
        return kKesmarBadArguments;
    char boundaryText[kBoundaryLength + 1];
    KesmarMakeBoundary(boundaryText);
    const std::string boundary = boundaryText;
    // Zeroed, so its scramble flag is 0 and the value goes out as plain text.
    KesmarPart valid = {};
    valid.recordSize = KesmarPartSize(kKesmarText);
    valid.kind = kKesmarText;
    valid.name = "kmc_valid";
    valid.text.value = "1";
    // Has to run before the stream is opened: it supplies the announced length and fills in the
    // record fields that the sending loop reads.
    int64_t total = KesmarBodyLength(parts, count, kBoundaryLength, addValid ? &valid : nullptr);
    if (total < 0)
        return kKesmarBadArguments;
    if (static_cast<uint64_t>(total) > kKesmarMaxBody)
        return kKesmarTooLarge;

    // The connection goes to the host and port arguments; of the URL only the path is used, and it
    // may be NULL here.
    HttpServerInfo server = {host, port, RequestPath(url), proxyHost, proxyPort, tls, 0};
    HttpCredentials credentials = {nullptr, nullptr, proxyUser, proxyPassword, 0};
    const std::string contentType = "multipart/form-data; boundary=" + boundary;
    // The request holds a pointer into contentType, which is why that text is a named local and
    // not a temporary. The cast loses nothing, as the total is at most kKesmarMaxBody.
    HttpStreamRequest request = {static_cast<uint32_t>(total), nullptr, nullptr, contentType.c_str()};
    HttpStream* stream = nullptr;
    uint32_t rc = HttpOpenStream(1, &server, &credentials, &request, &stream, nullptr, kKesmarTimeoutSeconds,
                                 certificate, verify);
    if (rc != HTTP_OK)
        return KesmarMapResult(rc);

    bool incomplete = false;
    uint64_t offset = 0;
    for (uint32_t i = 0; i <= count && rc == HTTP_OK; ++i) {
        KesmarPart* part = i < count ? RecordAt(parts, offset) : (addValid ? &valid : nullptr);
        if (part == nullptr)
            break;
        if (i < count) {
            offset += part->recordSize;
            uint32_t native = KesmarPartSize(part->kind);
            // An unknown kind that gets this far has a record shorter than the common head;
            // KesmarBodyLength refused the longer ones.
            if (native == 0 || part->recordSize < native)
                continue;
        } else if (incomplete) {
            // "0" is as long as the "1" that was measured, so the announced length still holds.
            // This works only because the field comes after all the caller's parts.
            valid.text.value = "0";
        }
        rc = WritePartHead(stream, boundary, part);
        if (rc != HTTP_OK)
            break;
        bool scramble = part->scramble != 0;
        switch (part->kind) {
        case kKesmarText:
            // Texts take the B scramble, memory and file contents the A scramble.
            rc = WriteBytes(stream, reinterpret_cast<const uint8_t*>(part->text.value), part->text.valueLength,
                            scramble, true);
            break;
        case kKesmarMemoryFile:
        case kKesmarMemoryField:
            rc = WriteBytes(stream, part->memory.data, part->memory.length, scramble, false);
            break;
        case kKesmarScrambledRangeField:
            // Unlike the file kinds, a field that cannot be read exactly ends the upload as a send
            // error.
            if (KesmarSendFilePart(stream, part->range.path, part->range.length, part->scramble, part->range.offset,
                                   1) != 0)
                rc = HTTP_ERR_SEND;
            break;
        default: {
            bool whole = part->kind == kKesmarScrambledFile || part->kind == kKesmarPlainFile;
            bool onDisk = part->kind == kKesmarScrambledFile || part->kind == kKesmarScrambledRange;
            int sent = whole ? KesmarSendFilePart(stream, part->file.path, part->file.size, part->scramble, 0, onDisk)
                             : KesmarSendFilePart(stream, part->range.path, part->range.length, part->scramble,
                                                  part->range.offset, onDisk);
            // A failed write ends the loop. An inexact file is only remembered: the remaining
            // parts and the closing line still go out, and the result is decided after them.
            if (sent == -1)
                rc = HTTP_ERR_SEND;
            else if (sent == -2)
                incomplete = true;
            break;
        }
        }
        if (rc == HTTP_OK)
            rc = WriteText(stream, "\r\n");
    }
    if (rc == HTTP_OK)
        rc = WriteText(stream, "--" + boundary + "--\r\n");
    if (rc != HTTP_OK) {
        HttpCloseStream(stream);
        return KesmarMapResult(rc);
    }
    // The reply is not read in this case, and received stays 0.
    if (incomplete) {
        HttpCloseStream(stream);
        return kKesmarIncomplete;
    }
    if (reply != nullptr && replySize != 0) {
        uint32_t total_read = 0;
        while (total_read < replySize) {
            uint32_t n = 0;
            rc = HttpStreamRead(stream, reply + total_read, replySize - total_read, &n, 1);
            // Added before the code is looked at, so bytes that arrive together with the closing
            // code are counted. The loop also ends when the buffer is full, and the rest of the
            // reply is then left unread.
            total_read += n;
            if (rc != HTTP_OK)
                break;
        }
        // After any other read error received stays 0, even though reply may already hold some
        // bytes.
        if ((rc == HTTP_OK || rc == HTTP_ERR_CLOSED) && received != nullptr)
            *received = total_read;
    }
    HttpCloseStream(stream);
    return KesmarMapResult(rc);
}

// Scrambles the caller's buffer in place, so the data is changed afterwards even when the write
// fails. The position is that of the first byte within the whole content; a caller sending in
// pieces has to advance it.
bool KesmarSendScrambled(HttpStream* stream, uint8_t* data, uint32_t length, uint32_t scramble, uint32_t position,
                         uint32_t modeA)
{
    if (length == 0)
        return true;
    if (data == nullptr)
        return false;
    if (scramble != 0) {
        if (modeA != 0)
            KesmarScrambleA(data, length, position);
        else
            KesmarScrambleB(data, length, position);
    }
    return HttpStreamWrite(stream, data, length) == HTTP_OK;
}

bool KesmarSendMemory(HttpStream* stream, const uint8_t* data, uint32_t length, uint32_t scramble, uint32_t modeA)
{
    if (length == 0)
        return true;
    if (data == nullptr)
        return false;
    if (scramble == 0)
        return HttpStreamWrite(stream, data, length) == HTTP_OK;
    // KesmarSendScrambled changes what it is given, so it gets a copy of each piece and the offset
    // as its key position.
    std::vector<uint8_t> work(kKesmarPiece);
    for (uint32_t at = 0; at < length;) {
        uint32_t piece = std::min(length - at, kKesmarPiece);
        memcpy(work.data(), data + at, piece);
        if (!KesmarSendScrambled(stream, work.data(), piece, scramble, at, modeA))
            return false;
        at += piece;
    }
    return true;
}

// Leaves writeCount alone, which the constructor set to 0. Bytes still buffered at a second call
// would go to the new socket.
void KesmarSocketWriterInit(KesmarSocketWriter* writer, int32_t socket, uint32_t reserved, uint32_t timeoutSeconds)
{
    if (reserved != 0)
        AbortCheck(kAbortUnit, kAbortLine);
    writer->socket = socket;
    writer->flags = 0;
    // The product has to fit 32 bits, which holds up to 4294967 seconds.
    writer->timeoutMs = timeoutSeconds * 1000;
}

namespace {

[[nodiscard]] int WriterSend(KesmarSocketWriter* writer, const void* bytes, uint32_t count)
{
    // The send call takes a signed wait, so larger values are held at INT32_MAX rather than
    // turning negative.
    int32_t wait = writer->timeoutMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(writer->timeoutMs);
    return QalSocketSendAllTimed(writer->socket, bytes, static_cast<int32_t>(count), writer->flags, wait);
}

} // namespace

int KesmarSocketWriterWrite(KesmarSocketWriter* writer, const void* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0)
        return 0;
    const auto* from = static_cast<const uint8_t*>(bytes);
    for (uint32_t left = count; left > 0;) {
        // A full buffer is sent only when more bytes follow. Into an empty writer, 5000 bytes
        // cause one send of 4096 and leave 904 buffered until a later write or
        // KesmarSocketWriterFlush. The returned count therefore means accepted, not sent.
        if (writer->writeCount == sizeof writer->buffer) {
            if (WriterSend(writer, writer->buffer, writer->writeCount) < 0)
                return -1;
            writer->writeCount = 0;
        }
        uint32_t piece = std::min<uint32_t>(left, sizeof writer->buffer - writer->writeCount);
        memcpy(writer->buffer + writer->writeCount, from, piece);
        writer->writeCount += piece;
        from += piece;
        left -= piece;
    }
    return static_cast<int>(count);
}

int KesmarSocketWriterFlush(KesmarSocketWriter* writer)
{
    if (writer->writeCount == 0)
        return 0;
    int n = WriterSend(writer, writer->buffer, writer->writeCount);
    // A failed send keeps the buffered bytes and their count.
    if (n < 0)
        return -1;
    writer->writeCount = 0;
    return n;
}

uint32_t KesmarConnect(int32_t* socket, const char* host, uint32_t port)
{
    if (socket == nullptr)
        return 2;
    *socket = QalSocketCreate(QAL_SOCK_IPV4 | QAL_SOCK_STREAM);
    if (*socket == -1)
        return 2;
    QalAddrInfo* resolved = QalResolve(host, static_cast<int32_t>(port), 0);
    if (resolved == nullptr) {
        KesmarCloseSocket(*socket);
        *socket = -1;
        return 3;
    }
    const QalAddrInfo* record = resolved;
    // Only the first record of this family is tried; there is no second attempt with a later
    // address.
    while (record != nullptr && QalAddrFamily(record) != 1)
        record = record->next;
    bool connected = record != nullptr && QalSocketConnectTimed(*socket, record, 60000) == 0;
    // The chosen record points into this list, so it can be freed only after the connect. Each
    // failure path also closes the socket and stores -1, leaving the caller nothing to close.
    QalAddrFree(resolved);
    if (!connected) {
        KesmarCloseSocket(*socket);
        *socket = -1;
        return 4;
    }
    return 0;
}

void KesmarCloseSocket(int32_t socket)
{
    if (socket != -1)
        QalSocketClose(socket);
}

int64_t KesmarFileSize(const uint16_t* path)
{
    uint32_t size = 0;
    // The wider return type keeps -1 apart from every size; a NULL path and a file of 2 GiB or
    // more give it too.
    return FileSize(path, &size) ? static_cast<int64_t>(size) : -1;
}
