/*
 * Carries out HTTP/1.1 requests over one connection, plain or TLS, and brings reply bodies into a
 * file or a buffer. The two download methods choose a sink and enter DownloadInto, which gets the
 * reply head through RequestWithProfile and then moves the body itself. Request builds the texts,
 * Exchange provides the matching connection, and SendAndReadHeaders sends and parses; Authenticate
 * repeats a text with a Basic line added. The connection, its read-ahead bytes, the tunnel target
 * and the head byte count are members shared by these steps. A reply's body has to be read away,
 * or the connection closed, before the next request goes out.
 */
#include "updater/http_transport.h"

#include "base/base64.h"
#include "base/cbuffer.h"
#include "base/tu_string.h"
#include "updater/update_profile.h"
#include "updater/updater_hooks.h"
#include "updater/updater_net_ops.h"
#include "updater/updater_result.h"
#include "updater/updater_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kLineSize = kTransportTextSize;
// Body pieces: large enough that a fast loopback or LAN download is not held
// back by a system call and a progress event per 4 KiB.
constexpr uint32_t kPieceSize = 64 * 1024;
constexpr uint32_t kSkipPiece = 1000;
// A kept-alive error reply's body is read away up to this size, else the
// connection is closed instead.
constexpr uint32_t kSkipLimit = 1024 * 1024;
// Counts sends, not repeats: a connection that ends each time brings the count from 3 to 2, 1 and
// 0, and at 0 Request gives up after the third try.
constexpr int kAttempts = 3;
// Both kinds of repeat in Request use these up. A server that answers each time with
// X-Bypass-Cache is asked ten times, the first request and nine repeats, and the tenth reply is
// taken as it is.
constexpr int kRepeatPasses = 9;
constexpr const char* kCatalogueName = "update.ver";

bool HasLineBreak(const char* text)
{
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

// No control character: a value that may go back into a request's headers.
bool PlainText(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
    });
}

// Printf into a std::string.
template <typename... Args>
void AppendFormat(std::string* out, const char* format, Args... args)
{
    // The first call only measures. The second needs one byte more for its terminating zero, which
    // the last resize takes off again. Nothing is appended when the format fails or gives no text.
    int n = snprintf(nullptr, 0, format, args...);
    if (n <= 0)
        return;
    size_t at = out->size();
    out->resize(at + static_cast<size_t>(n) + 1);
    snprintf(out->data() + at, static_cast<size_t>(n) + 1, format, args...);
    out->resize(at + static_cast<size_t>(n));
}

// Escapes every byte but the unreserved ones, so a value cannot end its field.
std::string FormEscape(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (isalnum(*p) || *p == '-' || *p == '.' || *p == '_' || *p == '~') {
            out += static_cast<char>(*p);
        } else {
            // The high half of the byte comes first: "/" is 0x2F, so the digits are kHex[2] and
            // kHex[15], and "a/b" becomes "a%2Fb".
            out += '%';
            out += kHex[*p >> 4];
            out += kHex[*p & 15];
        }
    }
    return out;
}

// Decimal digits within 32 bits.
bool ParseLength(const char* text, uint32_t* out)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (!isdigit(static_cast<unsigned char>(*text)))
        return false;
    uint64_t value = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        // Checked after each digit, so the 64-bit value cannot overflow on a long run of digits.
        // 4294967295 passes and 4294967296 is refused; so are an empty text, a sign and anything
        // but blanks after the number.
        if (value > UINT32_MAX)
            return false;
    }
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text != '\0')
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// "HTTP/d.d ddd" at the start of the line.
bool ParseStatusLine(const char* line, uint32_t* status)
{
    if (strncmp(line, "HTTP/", 5) != 0)
        return false;
    const char* p = line + 5;
    // Moves p over one run of digits and accepts a run of one to three. The conditions below
    // depend on their order, because each one starts where the one before left p.
    auto digits = [&p] {
        const char* from = p;
        while (isdigit(static_cast<unsigned char>(*p)))
            ++p;
        return p > from && p - from <= 3;
    };
    if (!digits() || *p++ != '.' || !digits() || *p++ != ' ')
        return false;
    while (*p == ' ')
        ++p;
    // The tests stop at the first mismatch, so a short line is not read past its zero. "HTTP/1.1
    // 200 OK" gives 200, a missing reason text does no harm, and "HTTP/1.1 2000" is refused for
    // its fourth digit.
    if (!isdigit(static_cast<unsigned char>(p[0])) || !isdigit(static_cast<unsigned char>(p[1])) ||
        !isdigit(static_cast<unsigned char>(p[2])) || isdigit(static_cast<unsigned char>(p[3])))
        return false;
    *status = static_cast<uint32_t>((p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'));
    return true;
}

// The first word of text (at most size - 1 bytes) into out; false when none.
bool FirstWord(const char* text, char* out, size_t size, const char** rest = nullptr)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    // A word that does not fit is refused rather than cut, and then neither out nor rest is
    // written. After the last word rest points at the terminating zero, so a caller that loops
    // over rest ends on the next call.
    size_t n = strcspn(text, " \t");
    if (n == 0 || n >= size)
        return false;
    memcpy(out, text, n);
    out[n] = '\0';
    if (rest != nullptr) {
        text += n;
        while (*text == ' ' || *text == '\t')
            ++text;
        *rest = text;
    }
    return true;
}

// The value after "Name:", spaces around it removed.
std::string HeaderValue(const char* line)
{
    const char* colon = strchr(line, ':');
    if (colon == nullptr)
        return {};
    const char* from = colon + 1;
    while (*from == ' ' || *from == '\t')
        ++from;
    const char* to = from + strlen(from);
    while (to > from && (to[-1] == ' ' || to[-1] == '\t'))
        --to;
    return std::string(from, to);
}

// Appends "field: Basic <user:password in Base64>" and its line end to text,
// which is left as it was on failure: kUpdInvalidArgument when the pair is
// too long to encode, kUpdUnknownRequest when the line does not fit.
uint32_t AppendBasicLine(char* text, uint32_t capacity, const char* field, const char* user, const char* password)
{
    // Base64 makes four characters of three bytes, so the 512 bytes of encoded limit the pair to
    // 384 bytes at most, well before its own buffer is full.
    char pair[1024];
    int n = snprintf(pair, sizeof pair, "%s:%s", user, password);
    char encoded[512];
    uint32_t encodedLength = 0;
    if (n < 0 || static_cast<size_t>(n) >= sizeof pair ||
        !Base64Encode(reinterpret_cast<const uint8_t*>(pair), static_cast<uint32_t>(n), encoded,
                      sizeof encoded, &encodedLength))
        return kUpdInvalidArgument;
    encoded[std::min<uint32_t>(encodedLength, sizeof encoded - 1)] = '\0';
    // The text still lacks the blank line that ends a head, which its sender adds later. That is
    // why a header can simply be joined at the end.
    size_t used = strlen(text);
    int added = snprintf(text + used, capacity - used, "%s: Basic %s\r\n", field, encoded);
    if (added < 0 || used + static_cast<size_t>(added) >= capacity) {
        text[used] = '\0';
        return kUpdUnknownRequest;
    }
    return kUpdOk;
}

// Sorts a status into a result and says whether the connection ends at once. It stays open for 401
// and 407, whose challenge is in the headers still to come, and for 301, 302 and 304. A redirect
// starts as kUpdOk here and turns into kUpdRedirect when its Location line is read. Other 3xx
// codes, such as 303, count as kUpdNotFound.
uint32_t StatusResult(uint32_t status, bool* closes)
{
    *closes = false;
    if ((status >= 200 && status < 300) || status == 301 || status == 302 || status == 304)
        return kUpdOk;
    if (status == 401)
        return kUpdAuthRequired;
    if (status == 407)
        return kUpdProxyAuthRequired;
    *closes = true;
    if (status == 403)
        return kUpdForbidden;
    if (status == 404 || status < 200 || (status >= 300 && status < 400))
        return kUpdNotFound;
    if (status >= 500)
        return kUpdServerError;
    return kUpdClientError;
}

// Such a reply ends with its blank line, whatever length its headers name. A reply to HEAD has no
// body either, but the status does not show that, so DropUnreadBody is told separately.
bool BodyLess(uint32_t status)
{
    return status < 200 || status == 204 || status == 304;
}

// Owns a descriptor and closes it at the end of the scope. A copy would close the same number
// twice; code that closes early, as FileSink::Finish does, has to set fd to -1 first.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool WriteAll(int fd, const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    // write may take only part of the bytes, so the loop goes on from where it stopped, and a
    // signal only repeats the call. On failure the bytes written so far stay in the file.
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The size of a regular file, or -1.
int64_t FileSize(const char* path)
{
    struct stat info;
    if (path == nullptr || path[0] == '\0' || stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return info.st_size;
}

// Compares device and inode, so two spellings of a path or a link to the same file are recognised.
// A path that cannot be looked up, or NULL, matches nothing.
bool SameFile(const char* a, const char* b)
{
    struct stat x, y;
    return a != nullptr && b != nullptr && stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// The format takes one string. The host is cut to 255 bytes, so the longer prefix,
// "VerFileLastModified_" with 20, gives at most 275 characters and the callers' 320 bytes hold the
// whole key.
void StoredKey(char* out, size_t size, const char* format, const char* host)
{
    char cut[256];
    TuStrCopy(cut, sizeof cut, host);
    snprintf(out, size, format, cut);
}

// Hands the file at path, read through buffer, to put piece by piece; the
// bytes read, or -1 when it cannot be read or put refuses a piece.
template <typename Put> int64_t CopyFileThrough(const char* path, uint8_t* buffer, uint32_t size, Put put)
{
    Fd in;
    in.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return -1;
    int64_t total = 0;
    for (;;) {
        ssize_t n = read(in.fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return total;
        if (!put(buffer, static_cast<size_t>(n)))
            return -1;
        total += n;
    }
}

// The body's destination: a new file, or the caller's buffer.
class FileSink
{
public:
    FileSink(const char* destination, const char* resumePath) : destination_(destination), resume_(resumePath) {}

    uint32_t Open(bool resumed)
    {
        // Writing after the part already there: the resume file is the destination.
        appendInPlace_ = resumed && SameFile(destination_, resume_);
        // The comparison with the resume file has to come before this open, since O_TRUNC would
        // empty it. When the part lies in another file, or the server sends the whole file, the
        // destination starts empty.
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (appendInPlace_ ? O_APPEND : O_TRUNC);
        file_.fd = open(destination_, flags, 0644);
        return file_.fd >= 0 ? kUpdOk : kUpdCannotCreate;
    }
    // The resumed part; its size, or -1.
    int64_t CopyResumed(uint8_t* buffer, uint32_t size)
    {
        // The part is in place already; only its size is needed, for the progress total to start
        // from.
        if (appendInPlace_)
            return FileSize(resume_);
        return CopyFileThrough(resume_, buffer, size,
                               [this](const uint8_t* bytes, size_t n) { return WriteAll(file_.fd, bytes, n); });
    }
    uint32_t Write(const void* bytes, size_t count) { return WriteAll(file_.fd, bytes, count) ? kUpdOk : kUpdWriteFailed; }
    uint32_t Finish()
    {
        // The descriptor is taken out of file_ before the close, so the destructor does not close
        // it again. close can report a write error that came late, and such a download must not
        // count as complete.
        int fd = file_.fd;
        file_.fd = -1;
        return close(fd) == 0 ? kUpdOk : kUpdWriteFailed;
    }

private:
    const char* destination_;
    const char* resume_;
    bool appendInPlace_ = false;
    Fd file_;
};

// Has the same four operations as FileSink, which is all DownloadInto asks of a sink. The bytes
// are appended to what the buffer already holds, and after a failure those that arrived stay
// there.
class BufferSink
{
public:
    BufferSink(CBuffer* target, const char* resumePath) : target_(target), resume_(resumePath) {}

    uint32_t Open(bool) { return kUpdOk; }
    int64_t CopyResumed(uint8_t* buffer, uint32_t size)
    {
        return CopyFileThrough(resume_, buffer, size, [this](const uint8_t* bytes, size_t n) {
            return target_->Append(bytes, n) >= 0;
        });
    }
    uint32_t Write(const void* bytes, size_t count)
    {
        return target_->Append(bytes, count) < 0 ? kUpdOutOfMemory : kUpdOk;
    }
    uint32_t Finish() { return kUpdOk; }

private:
    CBuffer* target_;
    const char* resume_;
};

} // namespace

// Only the pointer is kept, so the protocol has to outlive the transport. Downloader declares tcp_
// and ssl_ ahead of its transports, and members are destroyed in reverse order.
CHttpTransport::CHttpTransport(IProtocol* protocol, uint8_t overTls) : protocol_(protocol), overTls_(overTls) {}

// Compares only the beginning of the word, without case. Exchange and Request answer kAuthBasic
// alone; with any other scheme the 401 or 407 result goes back to the caller.
uint32_t CHttpTransport::AuthSchemeOf(const char* name)
{
    if (strncasecmp(name, "BASIC", 5) == 0)
        return kAuthBasic;
    if (strncasecmp(name, "NTLM", 4) == 0)
        return kAuthNtlm;
    return kAuthOther;
}

// The day and month names come from fixed tables because the header needs English names under any
// locale, which strftime would not give. Time 0 becomes "Thu, 01 Jan 1970 00:00:00 GMT". out64
// must have room for 64 bytes; a time that cannot be converted gives an empty text.
void CHttpTransport::FormatHttpDate(int64_t time, char* out64)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = static_cast<time_t>(time);
    struct tm parts;
    if (gmtime_r(&t, &parts) == nullptr) {
        out64[0] = '\0';
        return;
    }
    snprintf(out64, 64, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7], parts.tm_mday,
             kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

void CHttpTransport::Cancel()
{
    // The flag is set before the shutdown, so a thread whose wait is broken by it finds the flag
    // set when it looks. It stays set, and Request refuses new work with kUpdCancelled, until
    // ClearCancel.
    cancelled_ = 1;
    protocol_->Shutdown();
}

void CHttpTransport::ClearCancel()
{
    cancelled_ = 0;
}

// The read-ahead bytes belong to the old stream and would be taken for the start of the next
// reply, so they go with it, as does the tunnel's target. Host and port are kept, because
// ReconnectRemembered connects to them again.
void CHttpTransport::CloseConnection()
{
    protocol_->Close();
    aheadStart_ = aheadEnd_ = 0;
    tunnelTarget_[0] = '\0';
}

// An open connection is reused only for the same host, port and tunnel. Without a tunnel both
// tunnel names are empty and so equal; one proxy connection that leads to another origin does not
// match.
bool CHttpTransport::ConnectedTo(const char* host, uint32_t port) const
{
    return protocol_->IsConnected() && connectedPort_ == port && strcasecmp(connectedHost_, host) == 0 &&
           strcasecmp(tunnelTarget_, wantedTunnel_) == 0;
}

uint32_t CHttpTransport::ConnectTo(const char* host, uint32_t port)
{
    if (cancelled_)
        return kUpdCancelled;
    // A tunnel needs its CONNECT exchange after every new connection, so reconnecting takes this
    // way too and uses the target and credentials Request has left in the members.
    if (wantedTunnel_[0] != '\0')
        return OpenTunnel(wantedTunnel_, host, port, tunnelUser_, tunnelPassword_);
    CloseConnection();
    TuStrCopy(connectedHost_, sizeof connectedHost_, host);
    connectedPort_ = port;
    return protocol_->Connect(connectedHost_, connectedPort_);
}

uint32_t CHttpTransport::ReconnectRemembered()
{
    // ConnectTo copies its host into connectedHost_, so the name is taken out first; otherwise
    // source and target of that copy would be the same array.
    char host[sizeof connectedHost_];
    TuStrCopy(host, sizeof host, connectedHost_);
    return ConnectTo(host, connectedPort_);
}

// Head lines are parsed byte by byte out of a block read ahead. Raw reading goes past the TLS
// session, for a proxy's answer to CONNECT, and takes one byte at a time, since a byte read too
// far would be lost to the session that follows.
bool CHttpTransport::ReadByte(char* out, bool raw)
{
    if (raw)
        return protocol_->ReceiveRaw(out, 1, UpdaterNetOps.ioTimeoutSeconds) == 1;
    if (aheadStart_ == aheadEnd_) {
        int32_t n = protocol_->Receive(ahead_, sizeof ahead_, UpdaterNetOps.ioTimeoutSeconds);
        if (n <= 0)
            return false;
        aheadStart_ = 0;
        aheadEnd_ = static_cast<uint32_t>(n);
    }
    *out = static_cast<char>(ahead_[aheadStart_++]);
    return true;
}

// Reading the head may have fetched the beginning of the body already, so those bytes come first.
// With 300 bytes left and room for 65536 the call returns 300, and the next one asks the protocol;
// callers have to expect short pieces.
int32_t CHttpTransport::ReceiveBody(void* buffer, uint32_t capacity)
{
    if (aheadStart_ < aheadEnd_) {
        uint32_t n = std::min(capacity, aheadEnd_ - aheadStart_);
        memcpy(buffer, ahead_ + aheadStart_, n);
        aheadStart_ += n;
        return static_cast<int32_t>(n);
    }
    return protocol_->Receive(buffer, capacity, UpdaterNetOps.ioTimeoutSeconds);
}

// On entry capacity is the buffer's size, on return the line's length, so callers set it again
// before each call. NULL means the stream ended before a line feed, even when some bytes came. A
// full buffer also ends a line, and the next call goes on behind it. Each byte taken counts in
// headBytes_, with which callers bound a whole head.
char* CHttpTransport::ReadLineFrom(char* buffer, uint32_t* capacity, bool raw, bool keepLf, bool* ended)
{
    *ended = false;
    uint32_t size = *capacity;
    uint32_t n = 0;
    bool lf = false;
    // A dropped byte counts against the size too: no line reads on without end.
    for (uint32_t read = 0; read + 1 < size; ++read) {
        char c;
        if (!ReadByte(&c, raw)) {
            *ended = true;
            break;
        }
        headBytes_++;
        if (c == '\0')
            continue; // a NUL would hide the rest of the line from the checks
        buffer[n++] = c;
        if (c == '\n') {
            lf = true;
            break;
        }
    }
    buffer[n] = '\0';
    if (*ended && !lf)
        return nullptr;
    // With its line end removed the blank line "\r\n" becomes an empty text, which is how callers
    // recognise the end of a head.
    if (!keepLf)
        while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
            buffer[--n] = '\0';
    *capacity = n;
    return buffer;
}

char* CHttpTransport::ReadLine(char* buffer, uint32_t* capacity)
{
    bool ended;
    return ReadLineFrom(buffer, capacity, false, false, &ended);
}

char* CHttpTransport::ReadRawLine(char* buffer, uint32_t* capacity)
{
    bool ended;
    return ReadLineFrom(buffer, capacity, true, false, &ended);
}

uint32_t CHttpTransport::SkipBody(uint32_t count)
{
    // On the stack: no allocation that could fail and leave a slower path.
    uint8_t piece[kSkipPiece];
    // A count of 2500 is read in pieces of at most 1000, 1000 and 500. When the body stops early
    // the connection is closed, and the result is still kUpdOk, since the next exchange simply
    // connects anew.
    while (count > 0) {
        int32_t n = ReceiveBody(piece, std::min(count, kSkipPiece));
        if (n <= 0) {
            CloseConnection();
            break;
        }
        count -= static_cast<uint32_t>(n);
    }
    return kUpdOk;
}

// Brings a kept connection to the start of the next reply. Without keep-alive it does nothing, as
// the callers close such a connection themselves. A chunked or a large body costs the connection,
// so afterwards only IsConnected tells whether it is still there; the keepAlive value is not
// changed.
void CHttpTransport::DropUnreadBody(const TransportReply* reply, bool headRequest, const uint8_t* keepAlive)
{
    if (!*keepAlive || headRequest || BodyLess(reply->status))
        return;
    if (reply->chunked || (reply->hasContentLength && reply->contentLength > kSkipLimit)) {
        CloseConnection();
        return;
    }
    if (reply->hasContentLength && reply->contentLength > 0)
        SkipBody(reply->contentLength);
}

uint32_t CHttpTransport::ReadChunkSizeChecked(uint32_t* size)
{
    *size = 0;
    char line[kLineSize];
    // One blank line is allowed for, since a chunk's data is followed by a line end of its own; a
    // second one is an error.
    for (int tries = 0; tries < 2; ++tries) {
        uint32_t capacity = sizeof line;
        if (ReadLine(line, &capacity) == nullptr)
            return kUpdConnectionEnded;
        if (line[0] == '\0')
            continue; // the line end of the chunk before
        const char* p = line;
        uint64_t value = 0;
        int digits = 0;
        // Eight hexadecimal digits fill 32 bits, and a ninth is refused even after leading zeros.
        // An extension after ";" is ignored: "1F4;x" gives 500.
        for (; isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
            if (digits == 8)
                return kUpdNoStatusLine;
            value = value * 16 + static_cast<uint64_t>(isdigit(static_cast<unsigned char>(*p)) ? *p - '0'
                                                                                               : (tolower(*p) - 'a' + 10));
        }
        while (*p == ' ' || *p == '\t')
            ++p;
        if (digits == 0 || (*p != '\0' && *p != ';'))
            return kUpdNoStatusLine;
        *size = static_cast<uint32_t>(value);
        return kUpdOk;
    }
    return kUpdNoStatusLine;
}

// A failure reads as 0 here, the same as the last chunk. DownloadInto therefore uses the checked
// form, or a broken stream would pass for a complete body.
uint32_t CHttpTransport::ReadChunkSize()
{
    uint32_t size;
    return ReadChunkSizeChecked(&size) == kUpdOk ? size : 0;
}

// After the chunk of size 0 come optional header lines and a blank line. They are read away so
// that a kept connection continues with the next reply. The byte count starts again, so the
// trailer has the head limit to itself.
uint32_t CHttpTransport::ReadTrailer()
{
    headBytes_ = 0;
    char line[kLineSize];
    for (;;) {
        uint32_t capacity = sizeof line;
        if (ReadLine(line, &capacity) == nullptr)
            return kUpdConnectionEnded;
        if (line[0] == '\0')
            return kUpdOk;
        if (headBytes_ > kTransportHeadLimit)
            return kUpdConnectionEnded;
    }
}

// Sends one request and parses the reply's head; on kUpdOk the body is still unread. A body with
// bodyLength 0 is a text that is joined to the head, one with a length is sent after it as bytes.
// keepAlive is only an output here and starts at 0, so the caller's wish must already be in the
// text. Request headers in text end without the blank line.
uint32_t CHttpTransport::SendAndReadHeaders(const char* text, const void* body, TransportReply* reply,
                                            uint8_t* keepAlive, char* etag, size_t bodyLength)
{
    *keepAlive = 0;
    memset(reply, 0, sizeof *reply);
    std::string out = text;
    out += "\r\n";
    if (body != nullptr && bodyLength == 0)
        out += static_cast<const char*>(body);
    if (out.size() >= kTransportTextSize)
        return kUpdUnknownRequest;
    // The proxy branch of Authenticate comes here without going through Exchange, and the
    // connection may have been closed in between.
    if (!protocol_->IsConnected()) {
        uint32_t result = ReconnectRemembered();
        if (result != kUpdOk)
            return result;
    }
    uint32_t seconds = UpdaterNetOps.ioTimeoutSeconds;
    // After a partial send the server waits in the middle of a request, so the connection can
    // serve nothing else and is closed.
    if (protocol_->Send(out.data(), static_cast<int32_t>(out.size()), seconds) != static_cast<int32_t>(out.size())) {
        CloseConnection();
        return kUpdConnectFailed;
    }
    if (body != nullptr && bodyLength > 0) {
        const auto* bytes = static_cast<const uint8_t*>(body);
        for (size_t sent = 0; sent < bodyLength;) {
            // Send takes a 32-bit signed length, so a large body goes out in pieces of at most 1
            // MiB.
            int32_t piece = static_cast<int32_t>(std::min<size_t>(bodyLength - sent, 1 << 20));
            if (protocol_->Send(bytes + sent, piece, seconds) != piece) {
                CloseConnection();
                return kUpdConnectFailed;
            }
            sent += static_cast<size_t>(piece);
        }
    }

    const bool headRequest = strncmp(text, "HEAD ", 5) == 0;
    uint32_t result = kUpdOk;
    bool haveStatus = false;
    char line[kLineSize];
    headBytes_ = 0;
    for (;;) {
        uint32_t capacity = sizeof line;
        // A failure already known from the status is worth more than the lost connection: Request
        // repeats after kUpdConnectionEnded, but a 401 would be answered the same way again.
        if (ReadLine(line, &capacity) == nullptr) {
            CloseConnection();
            return haveStatus && result != kUpdOk ? result : kUpdConnectionEnded;
        }
        if (headBytes_ > kTransportHeadLimit) {
            CloseConnection();
            return kUpdConnectionEnded;
        }
        if (!haveStatus) {
            if (!ParseStatusLine(line, &reply->status)) {
                CloseConnection();
                return kUpdNoStatusLine;
            }
            haveStatus = true;
            bool closes;
            result = StatusResult(reply->status, &closes);
            // No header is read in this case, so the reply carries little but its status.
            // DownloadInto relies on that for 416, which arrives as kUpdClientError.
            if (closes) {
                CloseConnection();
                return result;
            }
        }

        // A form reply of an unexpected type: the server's credential page?
        char type[512];
        if (body != nullptr && reply->status == 200 && !*keepAlive && strncmp(line, "Content-Type: ", 14) == 0 &&
            sscanf(line + 14, "%511s", type) == 1) {
            static const char* const kPlainTypes[] = {"application/x-unknown", "text/plain", "application/xml",
                                                      "text/xml", "text/html"};
            bool plain = std::any_of(std::begin(kPlainTypes), std::end(kPlainTypes),
                                     [&type](const char* t) { return strcasecmp(type, t) == 0; });
            if (!plain) {
                // The rest of the reply, headers and page alike, is read to the end of the
                // connection within the head limit. Line feeds are kept because the two sentences
                // looked for include theirs.
                bool matched = false;
                for (;;) {
                    bool ended;
                    uint32_t size = sizeof line;
                    char* page = ReadLineFrom(line, &size, false, true, &ended);
                    if (page != nullptr)
                        matched = matched || strcmp(page, "<h3>Error: User does not exist !</h3>\n") == 0 ||
                                  strcmp(page, "<h3>Error: Password incorrect !</h3>\n") == 0;
                    if (ended || page == nullptr)
                        break;
                    if (headBytes_ > kTransportHeadLimit) {
                        CloseConnection();
                        return kUpdConnectionEnded;
                    }
                }
                CloseConnection();
                if (matched) {
                    // Set here to mark a refusal told by a page instead of a status. Request sees
                    // it and does not send the credentials again.
                    reply->status = 490;
                    return kUpdAuthRequired;
                }
                return kUpdClientError;
            }
        }

        if (line[0] == '\0') {
            // A redirect that names no target is no success with an empty body.
            if ((reply->status == 301 || reply->status == 302) && result == kUpdOk) {
                CloseConnection();
                return kUpdNotFound;
            }
            // A probe's reply has no body: a connection it does not keep is done.
            if (result == kUpdOk && headRequest && !*keepAlive)
                CloseConnection();
            // Nobody reads the body of an error or redirect reply, so it is removed here and a
            // kept connection can take the next request at once.
            if (result != kUpdOk) {
                if (!*keepAlive)
                    CloseConnection();
                else
                    DropUnreadBody(reply, headRequest, keepAlive);
            }
            return result;
        }

        if (etag != nullptr && strncmp(line, "ETag:", 5) == 0) {
            std::string value = HeaderValue(line);
            // Kept byte for byte or not at all: a cut tag would never match.
            if (value.size() < 64 && value.find_first_of(" \t") == std::string::npos && PlainText(value))
                TuStrCopy(etag, 64, value.c_str());
        }

        if (reply->status == 200 && strncasecmp(line, "X-Bypass-Cache", 14) == 0)
            reply->repeat = 1;
        // The status line runs through this part of the loop too, so a 304 is noted even when no
        // header follows it. Lacking a colon, the line then usually leaves the loop body just
        // below.
        if (reply->status == 304)
            result = kUpdNotModified;
        const char* colon = strchr(line, ':');
        if (colon == nullptr)
            continue;
        std::string name(static_cast<const char*>(line), colon);
        for (char& c : name)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        std::string value = HeaderValue(line);
        char word[512];
        if (name == "TRANSFER-ENCODING") {
            if (FirstWord(value.c_str(), word, 64) && strcasecmp(word, "CHUNKED") == 0)
                reply->chunked = 1;
        } else if (name == "CONNECTION" || name == "PROXY-CONNECTION") {
            // Only such a header with a word other than "close" sets keepAlive. A reply without
            // one leaves it 0, and the connection is then closed after its use.
            if (FirstWord(value.c_str(), word, 64) && strcasecmp(word, "CLOSE") != 0)
                *keepAlive = 1;
        } else if (name == "CONTENT-LENGTH") {
            // Without a usable length the end of the body is unknown, so the reply is given up and
            // not read on a guess.
            if (!ParseLength(value.c_str(), &reply->contentLength)) {
                CloseConnection();
                return kUpdNoStatusLine;
            }
            reply->hasContentLength = 1;
        } else if (name == "CONTENT-RANGE") {
            unsigned long long start;
            int used = 0;
            // "bytes 500-999/1234" stores 500. sscanf returns 1 as soon as the start is read, even
            // when the end is missing; only then used stays 0, which is why it is tested as well.
            if (sscanf(value.c_str(), "bytes %llu-%*u%n", &start, &used) == 1 && used > 0) {
                reply->hasContentRange = 1;
                reply->contentRangeStart = start;
            }
        } else if (name == "LAST-MODIFIED") {
            // The date's words joined by single spaces, as the fixed-width form has them.
            std::string joined;
            const char* rest = value.c_str();
            while (FirstWord(rest, word, sizeof word, &rest)) {
                // The loop stops before a word that would not fit with its space and the final
                // zero, so the stored text ends at a whole word.
                if (joined.size() + strlen(word) + (joined.empty() ? 0 : 1) >= sizeof reply->lastModified)
                    break;
                if (!joined.empty())
                    joined += ' ';
                joined += word;
            }
            if (PlainText(joined))
                TuStrCopy(reply->lastModified, sizeof reply->lastModified, joined.c_str());
        } else if ((reply->status == 407 && name == "PROXY-AUTHENTICATE" &&
                    (reply->authScheme == kAuthNone || reply->authScheme == kAuthOther)) ||
                   (reply->status == 401 && name == "WWW-AUTHENTICATE")) {
            // A proxy may offer several schemes on separate lines. An unanswerable one is replaced
            // by a later line, so Basic is found behind it, while a stored Basic or NTLM stays.
            const char* rest = nullptr;
            if (FirstWord(value.c_str(), word, sizeof word, &rest)) {
                reply->authScheme = AuthSchemeOf(word);
                TuStrCopy(reply->challenge, sizeof reply->challenge, rest);
            }
        } else if ((reply->status == 301 || reply->status == 302) && name == "LOCATION") {
            // A cut address would lead somewhere else, so one that is too long ends the reply. The
            // redirect result is only set here; the loop goes on to the blank line so that the
            // rest of the head is consumed.
            if (value.empty() || value.size() >= sizeof reply->location) {
                CloseConnection();
                return kUpdNoStatusLine;
            }
            TuStrCopy(reply->location, sizeof reply->location, value.c_str());
            result = kUpdRedirect;
        }
    }
}

// Makes sure the connection leads to the wanted host, port and tunnel, sends the text, and answers
// a proxy's 407 once when it asks for Basic and both credentials are present. The added header
// stays in text, so a later send of the same text carries it; capacity is therefore the size of
// the caller's array, not the length of the text.
uint32_t CHttpTransport::Exchange(char* text, uint32_t capacity, const void* body, TransportReply* reply,
                                  const char* connectHost, uint32_t connectPort, const char* proxyUser,
                                  const char* proxyPassword, uint8_t* keepAlive, char* etag, size_t bodyLength,
                                  bool final)
{
    if (protocol_->IsConnected() && !ConnectedTo(connectHost, connectPort))
        CloseConnection();
    if (!protocol_->IsConnected()) {
        uint32_t result = ConnectTo(connectHost, connectPort);
        if (result != kUpdOk)
            return result;
    }
    // Cancel can arrive while the connection is being made, after the check in ConnectTo; without
    // this test the request would still go out.
    if (cancelled_)
        return kUpdCancelled;
    uint32_t result = SendAndReadHeaders(text, body, reply, keepAlive, etag, bodyLength);
    if (result == kUpdProxyAuthRequired && proxyUser != nullptr && proxyUser[0] != '\0' &&
        proxyPassword != nullptr && proxyPassword[0] != '\0') {
        // The parser has read a kept connection's body away already.
        if (!protocol_->IsConnected()) {
            uint32_t connected = ReconnectRemembered();
            if (connected != kUpdOk)
                return connected;
        }
        // Authenticate sends the proxy's repeat directly and not through this method, so a second
        // 407 comes back as a result and does not start another round.
        if (reply->authScheme == kAuthBasic)
            result = Authenticate(text, capacity, body, reply, connectHost, connectPort, true, proxyUser,
                                  proxyPassword, etag, bodyLength, final, keepAlive, proxyUser, proxyPassword);
    }
    if (result != kUpdOk && !*keepAlive)
        CloseConnection();
    return result;
}

uint32_t CHttpTransport::AppendProxyBasic(char* text, uint32_t capacity, const char* user, const char* password)
{
    return AppendBasicLine(text, capacity, "Proxy-Authorization", user, password) == kUpdOk ? kUpdOk
                                                                                           : kUpdProxyAuthRequired;
}

// Adds the Basic line to text and sends it again, at most twice. For the origin the send goes
// through Exchange, which may have to answer the proxy as well; hence the separate proxy
// credentials. Without a user, or when the pair cannot be encoded, the result is the 401 or 407
// kind that led here.
uint32_t CHttpTransport::Authenticate(char* text, uint32_t capacity, const void* body, TransportReply* reply,
                                      const char* host, uint32_t port, bool forProxy, const char* user,
                                      const char* password, char* etag, size_t bodyLength, bool final,
                                      uint8_t* keepAlive, const char* proxyUser, const char* proxyPassword)
{
    const uint32_t fallback = forProxy ? kUpdProxyAuthRequired : kUpdAuthRequired;
    if (user == nullptr || user[0] == '\0')
        return fallback;
    uint32_t line = AppendBasicLine(text, capacity, forProxy ? "Proxy-Authorization" : "Authorization", user,
                                    password != nullptr ? password : "");
    if (line != kUpdOk)
        return line == kUpdUnknownRequest ? line : fallback;
    auto once = [&] {
        return forProxy ? SendAndReadHeaders(text, body, reply, keepAlive, etag, bodyLength)
                        : Exchange(text, capacity, body, reply, host, port, proxyUser, proxyPassword, keepAlive,
                                   etag, bodyLength, final);
    };
    uint32_t result = once();
    // The listed results are answers that a repeat would not change. Others, such as a lost or
    // failed connection, get one more send.
    switch (result) {
    case kUpdOk:
    case kUpdAuthRequired:
    case kUpdProxyAuthRequired:
    case kUpdForbidden:
    case kUpdNotFound:
    case kUpdClientError:
    case kUpdNotModified:
        return result;
    default:
        break;
    }
    if (result == kUpdConnectionEnded)
        CloseConnection();
    result = once();
    if (result == kUpdConnectionEnded)
        CloseConnection();
    return result;
}

// Connects to the proxy in plain text, has it open a way to target, and starts TLS inside. Raw
// calls are used up to StartSession because the proxy itself reads and writes that part.
// tunnelTarget_ is set last, and the failures after connecting close the connection, so
// ConnectedTo does not take a half-open tunnel for a usable one.
uint32_t CHttpTransport::OpenTunnel(const char* target, const char* proxyHost, uint32_t proxyPort,
                                    const char* proxyUser, const char* proxyPassword)
{
    if (protocol_->IsConnected() && connectedPort_ == proxyPort && strcasecmp(connectedHost_, proxyHost) == 0 &&
        strcasecmp(tunnelTarget_, target) == 0)
        return kUpdOk;
    CloseConnection();
    TuStrCopy(connectedHost_, sizeof connectedHost_, proxyHost);
    connectedPort_ = proxyPort;
    uint32_t result = protocol_->ConnectRaw(connectedHost_, connectedPort_);
    if (result != kUpdOk)
        return result;

    // The origin as written, with the TLS port when it names none.
    std::string origin = target;
    // In a bracketed address the colons inside are not a port, so only one directly behind the
    // bracket counts. "name:8443" stays as the origin and gives "name" for the session; plain
    // "name" asks the proxy for "name:443".
    const char* close = target[0] == '[' ? strchr(target, ']') : nullptr;
    bool hasPort = close != nullptr ? close[1] == ':' : strchr(target, ':') != nullptr;
    if (!hasPort)
        origin += ":443";
    std::string name = close != nullptr ? std::string(target, close + 1)
                                        : std::string(target, strcspn(target, ":"));
    if (HasLineBreak(target)) {
        CloseConnection();
        return kUpdUnknownRequest;
    }
    char text[kTransportTextSize];
    int n = snprintf(text, sizeof text, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n", origin.c_str(), origin.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
        CloseConnection();
        return kUpdUnknownRequest;
    }
    // The credentials go along unasked, unlike in Exchange, because a 407 ends this method without
    // a second CONNECT.
    if (proxyUser != nullptr && proxyUser[0] != '\0' && proxyPassword != nullptr && proxyPassword[0] != '\0' &&
        AppendProxyBasic(text, sizeof text, proxyUser, proxyPassword) != kUpdOk) {
        CloseConnection();
        return kUpdProxyAuthRequired;
    }
    size_t used = strlen(text);
    if (used + 2 >= sizeof text) {
        CloseConnection();
        return kUpdUnknownRequest;
    }
    // Three bytes with the terminating zero; the length sent counts only the two of the line end.
    memcpy(text + used, "\r\n", 3);
    used += 2;
    if (protocol_->SendRaw(text, static_cast<int32_t>(used), UpdaterNetOps.ioTimeoutSeconds) !=
        static_cast<int32_t>(used)) {
        CloseConnection();
        return kUpdConnectFailed;
    }
    char line[kLineSize];
    uint32_t capacity = sizeof line;
    headBytes_ = 0;
    if (ReadRawLine(line, &capacity) == nullptr) {
        CloseConnection();
        return kUpdProxyAuthRequired;
    }
    uint32_t status = 0;
    if (!ParseStatusLine(line, &status)) {
        CloseConnection();
        return kUpdNoStatusLine;
    }
    // The remaining headers are read but not used. They have to be gone before StartSession, which
    // expects its own data next on the connection. A refusal's body is not read, since the
    // connection is closed then.
    for (;;) {
        capacity = sizeof line;
        if (ReadRawLine(line, &capacity) == nullptr || line[0] == '\0')
            break;
        if (headBytes_ > kTransportHeadLimit) {
            CloseConnection();
            return kUpdConnectionEnded;
        }
    }
    // Some proxies refuse wrong credentials with 401 rather than 407.
    if (status == 407 || status == 401) {
        CloseConnection();
        return kUpdProxyAuthRequired;
    }
    // Only a tunnel the proxy opened carries the session.
    if (status < 200 || status >= 300) {
        CloseConnection();
        return kUpdConnectFailed;
    }
    // The session is started for the origin's name and not the proxy's, since the origin is the
    // other end of it.
    result = protocol_->StartSession(name.c_str());
    if (result != kUpdOk) {
        CloseConnection();
        return result;
    }
    TuStrCopy(tunnelTarget_, sizeof tunnelTarget_, target);
    return kUpdOk;
}

// Asks the host for the agent text before each request. Without a callback userAgent_ stays as it
// was; a callback that writes nothing makes it empty, because the record starts zeroed.
void CHttpTransport::RefreshUserAgent(const UpdateProfile* profile)
{
    if (profile == nullptr || profile->callback == nullptr)
        return;
    UpdUserAgentRecord record = {};
    record.mirror = profile->mirrorSettings != nullptr && profile->mirrorSettings->enabled != 0 ? 1 : 0;
    profile->callback(kUpdEventUserAgent, &record, profile->callbackArgument);
    // The host writes into this array, so its last byte is set to zero before the text is
    // searched.
    record.userAgent[sizeof record.userAgent - 1] = '\0';
    // A line break would end the header early.
    record.userAgent[strcspn(record.userAgent, "\r\n")] = '\0';
    TuStrCopy(userAgent_, sizeof userAgent_, record.userAgent);
}

// Remembers a catalogue's tag and date per host for the next conditional request. This may happen
// only once the file is stored: otherwise the server would answer 304 for a catalogue that never
// arrived.
void CHttpTransport::StoreValidators(const UpdateProfile* profile, const char* host, const char* etag,
                                     const TransportReply* reply)
{
    UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
    if (store == nullptr)
        return;
    char key[320];
    StoredKey(key, sizeof key, "VerFileETAG_%s", host);
    // A reply without a tag removes the old one, which would describe an earlier catalogue.
    if (etag[0] != '\0')
        UpdaterSettingsSetText(store, key, etag);
    else
        UpdaterSettingsRemove(store, key);
    StoredKey(key, sizeof key, "VerFileLastModified_%s", host);
    char date[64];
    // Without a date from the server the present time stands in for it, so a later request can
    // still ask for changes since then.
    if (reply->lastModified[0] == '\0')
        FormatHttpDate(UpdaterNow(), date);
    UpdaterSettingsSetText(store, key, reply->lastModified[0] != '\0' ? reply->lastModified : date);
    UpdaterSettingsSave(store);
}

// Builds one request, sends it with its repeats and leaves the body unread. keepAlive is the wish
// on entry and the server's answer on return. The proxy texts are writable because they are
// emptied when the profile has no proxy enabled. The tests come first, so a refused request
// touches neither settings nor network.
uint32_t CHttpTransport::Request(uint32_t kind, const char* host, const char* dir, const char* file,
                                 uint8_t conditional, const char* user, const char* password, char* proxyHost,
                                 uint32_t proxyPort, char* proxyUser, char* proxyPassword,
                                 const UpdateProfile* profile, TransportReply* reply, uint8_t* keepAlive,
                                 const void* body, size_t bodyLength, uint64_t rangeStart, uint64_t rangeEnd)
{
    if (kind > kRequestPostData)
        return kUpdUnknownRequest;
    if (cancelled_)
        return kUpdCancelled;
    if (host == nullptr || dir == nullptr || file == nullptr || profile == nullptr || reply == nullptr ||
        keepAlive == nullptr)
        return kUpdInvalidArgument;
    user = user != nullptr ? user : "";
    password = password != nullptr ? password : "";
    // Outside text that would start a header of its own is refused.
    if (HasLineBreak(host) || HasLineBreak(dir) || HasLineBreak(file) || HasLineBreak(profile->userName) ||
        (kind == kRequestPostForm && body != nullptr && HasLineBreak(static_cast<const char*>(body))))
        return kUpdUnknownRequest;
    if ((kind == kRequestPostForm && body == nullptr) || (kind == kRequestPostData && body == nullptr && bodyLength > 0))
        return kUpdInvalidArgument;

    const bool catalogue = strcmp(file, kCatalogueName) == 0;
    char storedEtag[64] = {};
    char storedDate[64] = {};
    if (catalogue) {
        UpdaterSettings* store = UpdaterSettingsOpen(profile->dataDirectory);
        if (store != nullptr) {
            char key[320];
            StoredKey(key, sizeof key, "VerFileETAG_%s", host);
            if (!UpdaterSettingsGetString(store, key, storedEtag, sizeof storedEtag))
                storedEtag[0] = '\0';
            StoredKey(key, sizeof key, "VerFileLastModified_%s", host);
            if (!UpdaterSettingsGetString(store, key, storedDate, sizeof storedDate))
                storedDate[0] = '\0';
            UpdaterSettingsSave(store);
            // Stored values return into a request's headers, so one with a control character is
            // dropped and the request goes out without that condition.
            if (!PlainText(storedEtag))
                storedEtag[0] = '\0';
            if (!PlainText(storedDate))
                storedDate[0] = '\0';
        }
    }

    // Where to connect, and the request line's scheme and host part.
    if (profile->proxyEnabled == 0) {
        if (proxyHost != nullptr)
            proxyHost[0] = '\0';
        if (proxyUser != nullptr)
            proxyUser[0] = '\0';
        if (proxyPassword != nullptr)
            proxyPassword[0] = '\0';
        proxyPort = 0;
    }
    const bool viaProxy = proxyHost != nullptr && proxyHost[0] != '\0';
    char connectHost[256];
    // A cut name would connect somewhere else than the Host line says.
    if ((viaProxy && (HasLineBreak(proxyHost) || strlen(proxyHost) >= sizeof connectHost)) ||
        (!viaProxy && strlen(host) >= sizeof connectHost))
        return kUpdUnknownRequest;
    uint32_t connectPort;
    const char* scheme = "";
    const char* hostPart = "";
    if (viaProxy) {
        TuStrCopy(connectHost, sizeof connectHost, proxyHost);
        connectPort = proxyPort;
        // Through a tunnel the origin itself reads the request: no absolute URI.
        if (!overTls_) {
            scheme = "http://";
            hostPart = host;
        }
    } else {
        connectPort = overTls_ ? 443 : 80;
        TuStrCopy(connectHost, sizeof connectHost, host);
        // The Host line keeps the host as written; only this copy is split for connecting.
        // "name:8080" gives "name" and 8080. A port that is 0, above 65535 or followed by other
        // text is not used, and the default stays. A bracketed address keeps its brackets.
        char* open = strchr(connectHost, '[');
        char* close = open != nullptr ? strchr(open, ']') : nullptr;
        char* portText = nullptr;
        char* cut = nullptr;
        if (close != nullptr) {
            if (strlen(close) >= 3)
                portText = close + 2;
            cut = close + 1;
        } else if (char* colon = strchr(connectHost, ':')) {
            portText = colon + 1;
        }
        if (portText != nullptr && isdigit(static_cast<unsigned char>(portText[0]))) {
            char* end = nullptr;
            unsigned long value = strtoul(portText, &end, 10);
            if (*end == '\0' && value > 0 && value <= 65535) {
                connectPort = static_cast<uint32_t>(value);
                if (cut == nullptr)
                    cut = portText - 1;
            }
        }
        if (cut != nullptr)
            *cut = '\0';
    }
    // A plain proxy reads the request itself and gets its own header name. Through a tunnel the
    // origin reads it, so the usual name applies.
    const char* connectionName = viaProxy && !overTls_ ? "Proxy-Connection" : "Connection";

    RefreshUserAgent(profile);

    // The request texts.
    const char* connectionValue = *keepAlive ? "Keep-Alive" : "close";
    // The texts end after their last header, without the blank line, so Authenticate can still add
    // one. SendAndReadHeaders completes them.
    std::string request;
    std::string probe;
    std::string form;
    switch (kind) {
    case kRequestGet:
        AppendFormat(&request,
                     "GET %s%s%s%s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%s: %s\r\n"
                     "X-QAL32-Mode: passive\r\n",
                     scheme, hostPart, dir, file, userAgent_, host, connectionName, connectionValue);
        AppendFormat(&probe,
                     "HEAD %s%s%s%s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: %s\r\nHost: %s\r\n%s: %s\r\n"
                     "X-QAL32-Mode: passive\r\nPragma: no-cache\r\nCache-Control: no-cache, no-store\r\n",
                     scheme, hostPart, dir, file, userAgent_, host, connectionName, connectionValue);
        if (profile->userName[0] != '\0') {
            char id[64];
            TuStrCopy(id, sizeof id, profile->userName);
            AppendFormat(&request, "X-PELK-UpdateID: %s\r\n", id);
            AppendFormat(&probe, "X-PELK-UpdateID: %s\r\n", id);
        }
        // The stored values were read for the catalogue alone and are empty for other files, so
        // only its requests become conditional, and only without a proxy.
        if (conditional && !viaProxy) {
            if (storedDate[0] != '\0') {
                AppendFormat(&request, "If-Modified-Since: %s\r\n", storedDate);
                AppendFormat(&probe, "If-Modified-Since: %s\r\n", storedDate);
            }
            if (storedEtag[0] != '\0') {
                AppendFormat(&request, "If-None-Match: %s\r\n", storedEtag);
                AppendFormat(&probe, "If-None-Match: %s\r\n", storedEtag);
            }
        }
        // A start of 0 means the whole file and an end of 0 an open end: 500 and 0 give
        // "bytes=500-". The probe carries no range and asks about the whole file.
        if (rangeStart != 0) {
            if (rangeEnd != 0)
                AppendFormat(&request, "Range: bytes=%llu-%llu\r\n", static_cast<unsigned long long>(rangeStart),
                             static_cast<unsigned long long>(rangeEnd));
            else
                AppendFormat(&request, "Range: bytes=%llu-\r\n", static_cast<unsigned long long>(rangeStart));
        }
        break;
    case kRequestFormDownload: {
        std::string path = std::string(dir) + file;
        // Escaping keeps a "&" or "=" in a value from starting another field. The directory "/a/"
        // with file "b" gives "file=%2Fa%2Fb&dir=%2Fa%2F" and so on.
        form = "file=" + FormEscape(path.c_str()) + "&dir=" + FormEscape(dir) + "&username=" + FormEscape(user) +
               "&password=" + FormEscape(password) + "&B1=Download";
        AppendFormat(&request,
                     "POST %s%s/cgi-bin/download.cgi?%s%s HTTP/1.1\r\nAccept: */*\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nUser-Agent: QSS Update (Windows; U; "
                     "32bit)\r\nHost: %s\r\nContent-Length: %d\r\n%s: %s\r\nX-QAL32-Mode: passive\r\n"
                     "Pragma: no-cache\r\nCache-Control: no-cache\r\n",
                     scheme, hostPart, dir, file, host, static_cast<int>(form.size()), connectionName,
                     connectionValue);
        break;
    }
    case kRequestPostForm:
        AppendFormat(&request,
                     "POST %s%s%s%s HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "User-Agent: %s\r\nHost: %s\r\nContent-Length: %d\r\nX-QAL32-Mode: passive\r\n"
                     "Pragma: no-cache\r\nCache-Control: no-cache\r\n%s: %s\r\n",
                     scheme, hostPart, dir, file, userAgent_, host,
                     static_cast<int>(strlen(static_cast<const char*>(body))), connectionName, connectionValue);
        break;
    default:
        AppendFormat(&request,
                     "POST %s%s%s%s HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/octet-stream\r\n"
                     "User-Agent: %s\r\nHost: %s\r\nContent-Length: %zu\r\nX-QAL32-Mode: passive\r\n"
                     "Pragma: no-cache\r\nCache-Control: no-cache\r\n%s: %s\r\n",
                     scheme, hostPart, dir, file, userAgent_, host, bodyLength, connectionName, connectionValue);
        break;
    }
    // A text that does not fit is not sent cut.
    if (request.size() >= kTransportTextSize || probe.size() >= kTransportTextSize ||
        form.size() >= kTransportTextSize)
        return kUpdUnknownRequest;
    char requestText[kTransportTextSize];
    char probeText[kTransportTextSize];
    memcpy(requestText, request.c_str(), request.size() + 1);
    memcpy(probeText, probe.c_str(), probe.size() + 1);
    // A GET has no body, and octet data is never taken for a text: a body
    // of length 0 sends nothing after its Content-Length of 0.
    const void* sentBody = kind == kRequestFormDownload ? static_cast<const void*>(form.c_str())
                           : kind == kRequestPostForm || (kind == kRequestPostData && bodyLength > 0) ? body
                                                                                                      : nullptr;
    // 0 makes SendAndReadHeaders take the body as a text, which suits both form kinds; the
    // Content-Length above was counted over the same text.
    const size_t sentLength = kind == kRequestPostData ? bodyLength : 0;

    // Over TLS through a proxy every connection is a tunnel to the origin.
    wantedTunnel_[0] = '\0';
    if (overTls_ && viaProxy) {
        TuStrCopy(wantedTunnel_, sizeof wantedTunnel_, host);
        tunnelUser_ = proxyUser;
        tunnelPassword_ = proxyPassword;
    }
    // The two pointers lead into the caller's buffers, so they are taken back on each way out. The
    // tunnel itself may stay open: tunnelTarget_ still names it, and the next request for that
    // origin can reuse it.
    struct TunnelReset
    {
        CHttpTransport* self;
        ~TunnelReset()
        {
            self->wantedTunnel_[0] = '\0';
            self->tunnelUser_ = self->tunnelPassword_ = nullptr;
        }
    } tunnelReset{this};
    // Opened ahead of the first exchange, so a refusing proxy is reported directly. Exchange then
    // finds the tunnel matching and does not connect again.
    if (wantedTunnel_[0] != '\0') {
        uint32_t opened = OpenTunnel(wantedTunnel_, connectHost, connectPort, proxyUser, proxyPassword);
        if (opened != kUpdOk)
            return cancelled_ ? kUpdCancelled : opened;
    }

    char etag[64] = {};
    int attempts = kAttempts;
    int passes = kRepeatPasses;
    bool probeDue = kind == kRequestGet;
    uint32_t result = kUpdOk;
    for (;;) {
        result = kUpdOk;
        // A GET is preceded by a HEAD that asks caches to stay out, and only a good answer to it
        // lets the GET follow. Once the GET has been sent, repeats leave the probe out.
        if (probeDue) {
            memset(reply, 0, sizeof *reply);
            result = Exchange(probeText, sizeof probeText, nullptr, reply, connectHost, connectPort, proxyUser,
                              proxyPassword, keepAlive, etag, 0, false);
        }
        if (result == kUpdOk) {
            // The probe's tag is forgotten, so the one kept belongs to the reply whose body is
            // read.
            etag[0] = '\0';
            memset(reply, 0, sizeof *reply);
            result = Exchange(requestText, sizeof requestText, sentBody, reply, connectHost, connectPort,
                              proxyUser, proxyPassword, keepAlive, etag, sentLength, true);
            probeDue = false;
        }
        bool retry = false;
        // After an ended connection the same request is sent anew on a fresh one. A cancelled
        // request ends its connection as well, so the flag is tested to keep it from being
        // repeated.
        if (result == kUpdConnectionEnded && !cancelled_ && attempts > 0) {
            CloseConnection();
            --attempts;
            retry = attempts > 0;
        } else if (reply->repeat && passes > 0) {
            if (!*keepAlive)
                CloseConnection();
            else
                DropUnreadBody(reply, false, keepAlive); // the repeat goes on the same connection
            retry = true;
        }
        if (!retry || cancelled_)
            break;
        --passes;
    }

    // A 401 to the probe ends the loop here too; what is repeated with credentials is then the GET
    // itself, not the probe.
    if (result == kUpdAuthRequired && user[0] != '\0' && password[0] != '\0' && reply->status != 490 &&
        reply->authScheme == kAuthBasic && !cancelled_)
        result = Authenticate(requestText, sizeof requestText, sentBody, reply, connectHost, connectPort, false,
                              user, password, etag, sentLength, true, keepAlive, proxyUser, proxyPassword);

    if (result == kUpdOk && catalogue) {
        // During a download only the tag is noted, because the body is still to come; DownloadInto
        // stores it when the file is complete.
        if (deferValidators_)
            TuStrCopy(lastEtag_, sizeof lastEtag_, etag);
        else
            StoreValidators(profile, host, etag, reply);
    }
    // Cancel breaks sends and reads, which then report other failures. The flag decides over them,
    // so the caller learns the actual cause.
    return cancelled_ ? kUpdCancelled : result;
}

uint32_t CHttpTransport::RequestWithProfile(uint32_t kind, const char* host, const char* dir, const char* file,
                                            uint8_t conditional, const UpdateProfile* profile,
                                            TransportReply* reply, uint8_t* keepAlive, const void* body,
                                            size_t bodyLength, uint64_t rangeStart, uint64_t rangeEnd)
{
    if (profile == nullptr)
        return kUpdNoProfile;
    // Copies, since Request may empty these texts and the profile is constant. The host's buffer
    // is larger than the 256 bytes Request accepts, so an overlong name still arrives too long and
    // is refused there, not shortened into another host.
    char proxyHost[1024], proxyUser[128], proxyPassword[128];
    TuStrCopy(proxyHost, sizeof proxyHost, profile->proxyHost);
    TuStrCopy(proxyUser, sizeof proxyUser, profile->proxyUser);
    TuStrCopy(proxyPassword, sizeof proxyPassword, profile->proxyPassword);
    return Request(kind, host, dir, file, conditional, profile->userName, profile->password, proxyHost,
                   profile->proxyPort, proxyUser, proxyPassword, profile, reply, keepAlive, body, bodyLength,
                   rangeStart, rangeEnd);
}

// Runs a whole download: request, sink, resumed part, then the body. Sink is a template parameter
// with Open, CopyResumed, Write and Finish. The sink is opened only after a good reply head, so a
// failed request leaves an existing destination as it was. From then on each way out goes through
// finish.
template <typename Sink>
uint32_t CHttpTransport::DownloadInto(uint32_t kind, const char* host, const char* dir, const char* file,
                                      const UpdateProfile* profile, TransportReply* reply, uint8_t keepAlive,
                                      uint32_t announceFlags, uint32_t progressId, const void* body,
                                      size_t bodyLength, const char* resumePath, Sink& sink, uint8_t conditional)
{
    if (profile == nullptr)
        return kUpdNoProfile;
    // A missing, empty or non-regular resume file gives offset 0, and the download asks for the
    // whole file.
    int64_t resumeSize = FileSize(resumePath);
    uint64_t offset = resumeSize > 0 ? static_cast<uint64_t>(resumeSize) : 0;
    uint8_t ka = keepAlive;
    uint32_t result;
    struct DeferReset
    {
        bool* flag;
        ~DeferReset() { *flag = false; }
    } deferReset{&deferValidators_};
    deferValidators_ = true;
    lastEtag_[0] = '\0';
    for (int round = 0;; ++round) {
        // The request before has overwritten ka with the server's answer, so the caller's wish is
        // set again. There are at most two rounds, because the second asks without a range.
        ka = keepAlive;
        result = RequestWithProfile(kind, host, dir, file, conditional, profile, reply, &ka, body, bodyLength,
                                    offset, 0);
        if (round > 0 || offset == 0)
            break;
        // A range the server cannot give, or a part that does not start
        // where ours ends: the whole file again.
        bool misplaced = result == kUpdOk && reply->status == 206 &&
                         (!reply->hasContentRange || reply->contentRangeStart != offset);
        if (reply->status != 416 && !misplaced)
            break;
        if (misplaced)
            CloseConnection();
        offset = 0;
    }
    if (result != kUpdOk) {
        // kUpdNotFound comes with the connection already closed, and a 304 has no body, so a kept
        // connection can go on. After other failures it is given up.
        if (result != kUpdNotFound && result != kUpdNotModified)
            CloseConnection();
        return result;
    }
    // A server may ignore the range and answer 200 with the whole file. Then the part at hand is
    // not used and the sink starts from the beginning.
    const bool resumed = reply->status == 206 && offset > 0;
    result = sink.Open(resumed);
    if (result != kUpdOk) {
        CloseConnection();
        return result;
    }
    if (profile->callback != nullptr && static_cast<int32_t>(announceFlags) < 0) {
        UpdTotalRecord announce = {1, 0, progressId};
        profile->callback(kUpdEventTotal, &announce, profile->callbackArgument);
    }
    UpdStepRecord step = {};
    step.a = 1;
    step.progressId = progressId;
    TuStrCopy(step.name, sizeof step.name, file);

    // Closes the sink, and an earlier failure goes before one from closing. The connection
    // survives only a complete body on a kept connection. The catalogue's validators are stored
    // last, when the file is known to be written.
    auto finish = [&](uint32_t outcome) {
        uint32_t closed = sink.Finish();
        if (outcome == kUpdOk)
            outcome = closed;
        if (outcome != kUpdOk || !ka)
            CloseConnection();
        if (outcome == kUpdOk && strcmp(file, kCatalogueName) == 0)
            StoreValidators(profile, host, lastEtag_, reply);
        return outcome;
    };

    if (BodyLess(reply->status) || (!reply->chunked && reply->hasContentLength && reply->contentLength == 0))
        return finish(kUpdOk);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kPieceSize]);
    if (!piece)
        return finish(kUpdOutOfMemory);
    uint64_t total = 0;
    // The part at hand goes in first, so the new bytes follow it, and the progress total begins
    // with its size.
    if (resumed) {
        int64_t copied = sink.CopyResumed(piece.get(), kPieceSize);
        if (copied < 0)
            return finish(kUpdWriteFailed);
        total = static_cast<uint64_t>(copied);
    }
    uint32_t remaining = 0;
    if (reply->chunked) {
        uint32_t chunk = ReadChunkSizeChecked(&remaining);
        if (chunk != kUpdOk)
            return finish(chunk);
        if (remaining == 0)
            return finish(ReadTrailer());
    }
    uint64_t got = 0;
    for (;;) {
        // Never more than the current chunk or the rest of the body is asked for, so the next size
        // line or reply stays unread. A chunk of 70000 bytes takes at least two reads, of at most
        // 65536 and then the rest.
        uint32_t want = kPieceSize;
        if (reply->chunked)
            want = std::min(want, remaining);
        else if (reply->hasContentLength)
            want = static_cast<uint32_t>(std::min<uint64_t>(want, reply->contentLength - got));
        int32_t n = ReceiveBody(piece.get(), want);
        // Tested before the count, because a shut down socket can read as a normal end, and a body
        // without a length would then pass for complete.
        if (cancelled_)
            return finish(kUpdCancelled);
        if (n == 0) {
            // Only a body that the end of the connection delimits may end so.
            if (reply->chunked || reply->hasContentLength)
                return finish(kUpdConnectionEnded);
            ka = 0;
            return finish(kUpdOk);
        }
        if (n < 0)
            return finish(kUpdConnectionEnded);
        uint32_t written = sink.Write(piece.get(), static_cast<size_t>(n));
        if (written != kUpdOk)
            return finish(written);
        got += static_cast<uint64_t>(n);
        total += static_cast<uint64_t>(n);
        if (profile->callback != nullptr) {
            // bytes is this piece alone, total includes the resumed part. The record holds 32
            // bits, so a larger total stays at the maximum and does not wrap to a small number.
            step.bytes = static_cast<uint32_t>(n);
            step.total = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
            profile->callback(kUpdEventStep, &step, profile->callbackArgument);
        }
        if (!reply->chunked && reply->hasContentLength && got >= reply->contentLength)
            return finish(kUpdOk);
        if (reply->chunked) {
            remaining -= static_cast<uint32_t>(n);
            reply->chunkRemaining = remaining;
            // The chunk is used up, so the next size is read, past the line end that follows the
            // data. Size 0 ends the body, and the trailer decides the result.
            if (remaining == 0) {
                uint32_t chunk = ReadChunkSizeChecked(&remaining);
                if (chunk != kUpdOk)
                    return finish(chunk);
                if (remaining == 0)
                    return finish(ReadTrailer());
            }
        }
    }
}

// When a download breaks off, the bytes written so far stay in destination; nothing here deletes
// them, so they can serve as the resume file of a later call. With the same path for both, the
// rest is appended in place.
uint32_t CHttpTransport::DownloadToFile(uint32_t kind, const char* host, const char* dir, const char* file,
                                        const char* destination, uint8_t conditional, const UpdateProfile* profile,
                                        TransportReply* reply, uint8_t keepAlive, uint32_t announceFlags,
                                        uint32_t progressId, const void* body, size_t bodyLength,
                                        const char* resumePath)
{
    if (destination == nullptr)
        return kUpdCannotCreate;
    FileSink sink(destination, resumePath);
    return DownloadInto(kind, host, dir, file, profile, reply, keepAlive, announceFlags, progressId, body,
                        bodyLength, resumePath, sink, conditional);
}

// Resuming here means that the file at resumePath is appended to target first and the rest of the
// body after it. The target is not emptied beforehand, so the caller decides what it holds.
uint32_t CHttpTransport::DownloadToBuffer(uint32_t kind, const char* host, const char* dir, const char* file,
                                          CBuffer* target, uint8_t conditional, const UpdateProfile* profile,
                                          TransportReply* reply, uint8_t keepAlive, uint32_t announceFlags,
                                          uint32_t progressId, const void* body, size_t bodyLength,
                                          const char* resumePath)
{
    if (target == nullptr) {
        CloseConnection();
        return kUpdBufferTooSmall;
    }
    BufferSink sink(target, resumePath);
    return DownloadInto(kind, host, dir, file, profile, reply, keepAlive, announceFlags, progressId, body,
                        bodyLength, resumePath, sink, conditional);
}
