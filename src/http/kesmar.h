// The Kesmar upload: form fields and files sent to the cloud store as one
// multipart/form-data POST with an announced length, over the client's
// streams; each part's content may be scrambled with the Kesmar key on the
// way. Also the direct socket writer and the memory senders that nothing in
// this system calls.
#pragma once

#include "http/http_client.h"

#include <cstdint>
#include <ctime>

enum KesmarKind : uint32_t
{
    kKesmarText = 0,        // field: a text
    kKesmarMemoryFile = 1,  // file: bytes in memory
    kKesmarScrambledFile = 2,  // file: a whole file kept scrambled on disk
    kKesmarMemoryField = 3, // field: bytes in memory
    kKesmarScrambledRange = 5, // file: a range of a file kept scrambled on disk
    kKesmarScrambledRangeField = 6, // field: the same
    kKesmarPlainFile = 7,   // file: a whole plain file
    kKesmarPlainRange = 8,  // file: a range of a plain file
};

// One record of the caller's block; records lie end to end, each starting
// with its own size, and one shorter than its kind's native size (from
// KesmarPartSize) is skipped. The upload writes back the value length, the
// file size and the fitted range.
struct KesmarPart
{
    uint32_t recordSize;
    uint32_t kind;
    const char* name;
    uint32_t scramble; // non-zero: the content is scrambled
    union {
        struct
        {
            const char* value;
            uint32_t valueLength;
        } text; // kind 0
        struct
        {
            const uint8_t* data;
            uint32_t length;
            const char* fileName; // kind 1 only
        } memory; // kinds 1, 3
        struct
        {
            const uint16_t* path;
            const char* fileName;
            uint32_t size;
        } file; // kinds 2, 7
        struct
        {
            uint32_t offset;
            uint32_t length;
            const uint16_t* path;
            const char* fileName; // kinds 5, 8
        } range; // kinds 5, 6, 8
    };
};

// The native size of a record of the kind (its fields, rounded up to the
// record's alignment), 0 for a kind outside the table.
uint32_t KesmarPartSize(uint32_t kind);

enum KesmarResult : uint32_t
{
    kKesmarOk = 0,
    kKesmarNoMemory = 1,
    kKesmarNoOutput = 2,
    kKesmarResolveFailed = 3,
    kKesmarConnectFailed = 4,
    kKesmarProxyAuthRequired = 5,
    kKesmarBadArguments = 6,
    kKesmarTooLarge = 7,
    kKesmarIncomplete = 8,
    kKesmarSendFailed = 9,
    kKesmarMalformedReply = 10,
    kKesmarOtherError = 11,
    // The HTTP codes from HTTP_ERR_PROXY_RESOLVE and from HTTP_ERR_WOULD_BLOCK
    // are passed on in order from these two.
    kKesmarPassedOnFirst = 12,
    kKesmarPassedOnSecond = 24,
};

constexpr uint64_t kKesmarMaxBody = 104857600;
constexpr uint32_t kKesmarPiece = 16384;
constexpr uint32_t kKesmarTimeoutSeconds = 60;

// The clock of the boundary; time() when NULL.
using KesmarClockHookFn = time_t (*)();
extern KesmarClockHookFn KesmarClockHook;

[[nodiscard]] KesmarResult KesmarMapResult(uint32_t httpResult);
// The 39-character boundary into out (40 bytes).
void KesmarMakeBoundary(char* out);

[[nodiscard]] uint32_t KesmarUpload(const char* host, uint32_t port, const char* url, KesmarPart* parts,
                                    uint32_t count, uint8_t* reply, uint32_t replySize, uint32_t* received,
                                    uint32_t addValid, const char* proxyHost, uint32_t proxyPort,
                                    const char* proxyUser, const char* proxyPassword, uint8_t tls,
                                    const uint32_t* certificate, const HttpVerifyPair* verify);
// The total body length, or -1 when the block is refused; a sum beyond
// kKesmarMaxBody stops at kKesmarMaxBody + 1.
int64_t KesmarBodyLength(KesmarPart* parts, uint32_t count, uint32_t boundaryLength, KesmarPart* extra);
// 0 sent exactly, -1 a write failed, -2 the file could not be read exactly.
[[nodiscard]] int KesmarSendFilePart(HttpStream* stream, const uint16_t* path, uint32_t length,
                                     uint32_t scramble, uint64_t offset, uint8_t scrambledOnDisk);

[[nodiscard]] bool KesmarSendScrambled(HttpStream* stream, uint8_t* data, uint32_t length, uint32_t scramble,
                                       uint32_t position, uint32_t modeA);
[[nodiscard]] bool KesmarSendMemory(HttpStream* stream, const uint8_t* data, uint32_t length,
                                    uint32_t scramble, uint32_t modeA);

struct KesmarSocketWriter
{
    uint32_t writeCount;
    int32_t socket;
    uint32_t flags;
    uint32_t timeoutMs;
    uint8_t buffer[4096];

    KesmarSocketWriter() : writeCount(0), socket(0), flags(0), timeoutMs(0) {}
};

void KesmarSocketWriterInit(KesmarSocketWriter* writer, int32_t socket, uint32_t reserved,
                            uint32_t timeoutSeconds);
[[nodiscard]] int KesmarSocketWriterWrite(KesmarSocketWriter* writer, const void* bytes, uint32_t count);
[[nodiscard]] int KesmarSocketWriterFlush(KesmarSocketWriter* writer);
// 0; 2 no place or no socket; 3 the name did not resolve; 4 the connect failed.
[[nodiscard]] uint32_t KesmarConnect(int32_t* socket, const char* host, uint32_t port);
void KesmarCloseSocket(int32_t socket);
int64_t KesmarFileSize(const uint16_t* path);
