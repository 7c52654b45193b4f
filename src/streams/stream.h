// The stream objects that carry the engine's data: the CStream base with its
// fixed table of virtual operations, the mode bits, the raw attribute records
// (SORINTH_RAW_ATTRIBUTE lists) and the handover records by which one stream
// lends its contents to another.
//
// Results: stream result codes (0 success), all ones (of the result's width)
// for counts and positions, or false. Nothing throws or logs. A stream is used
// by one thread at a time; only the synchronised temporary streams share state
// between threads (their counter and data event).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct _qal_filename_attrs_t_;

enum StreamResult : uint32_t
{
    STREAM_OK = 0,
    STREAM_FAILURE = 5000,
    STREAM_NOT_SUPPORTED = 7000,
    STREAM_NO_MEMORY = 7002,
    STREAM_CANNOT_OPEN = 7003,
    STREAM_NO_TEMP_FILE = 7006,
    STREAM_BUFFER_TOO_SMALL = 7009,
    STREAM_BAD_ARGUMENT = 7010,
    STREAM_NO_DATA_EVENT = 7023,
    STREAM_NO_DATA_YET = 7024,
    STREAM_NO_DEVICE = 9000,
    STREAM_READ_ERROR = 9001,
    STREAM_WRITE_ERROR = 9002,
    STREAM_ALREADY_OPEN = 9005,
    STREAM_ACCESS_DENIED = 9006,
    STREAM_NOT_OPEN = 9007,
    STREAM_NOT_READY = 9008,
    STREAM_SHARING_VIOLATION = 9009,
    STREAM_NOT_FOUND = 9010,
    STREAM_PATH_NOT_FOUND = 9011,
    STREAM_WAIT_FAILED = 9012,
    STREAM_PRODUCER_GONE = 9013,
};

constexpr uint32_t kStreamNoCount = 0xFFFFFFFF;
constexpr uint64_t kStreamNoPosition = ~uint64_t{0};
// The offset of Read and Write that means "at the current position".
constexpr int64_t kStreamCurrent = -1;

// Mode bits of Create and Open.
enum : uint32_t
{
    STREAM_MODE_TEMPORARY = 0x1,
    STREAM_MODE_SCRAMBLED = 0x2,
    STREAM_MODE_READ = 0x10,
    STREAM_MODE_WRITE = 0x20,
    STREAM_MODE_CREATE_NEW = 0x40,
    STREAM_MODE_CREATE_ALWAYS = 0x80,
    STREAM_COPY_REPLACE = 0x100, // CopyTo flag only
    STREAM_MODE_CHECK_XATTRS = 0x400,
    STREAM_MODE_PRESERVE_TIMES = 0x800,
    STREAM_MODE_HINT_1 = 0x1000,
    STREAM_MODE_HINT_2 = 0x2000,
    STREAM_MODE_HINT_3 = 0x4000,
    STREAM_MODE_HINT_4 = 0x8000,
    STREAM_MODE_DESCRIPTOR_HOOK = 0x10000,
    STREAM_MODE_SHARED = 0x20000,
    STREAM_MODE_HASH = 0x40000,
    STREAM_MODE_SYNCHRONISED = 0x80000,
    STREAM_MODE_HINT_5 = 0x100000,
    STREAM_MODE_HINTS = STREAM_MODE_HINT_1 | STREAM_MODE_HINT_2 | STREAM_MODE_HINT_3 | STREAM_MODE_HINT_4 |
                        STREAM_MODE_HINT_5,
};

// Kinds of file-name attribute records the streams add or read.
enum : uint32_t
{
    STREAM_ATTR_LEND = 7,
    STREAM_ATTR_SHARED = 13,
    STREAM_ATTR_DIGEST = 15,
    STREAM_ATTR_SYNC = 17,
};

// Raw attribute identifiers; bits 16-19 give the value's kind (0x2 bytes,
// 0x5 u32, 0xA u64, 0xE UTF-16 text).
enum : uint32_t
{
    RAW_ATTR_FILE_INFO = 0x236B0,
    RAW_ATTR_MAX_SIZE = 0x536B1,
    RAW_ATTR_THRESHOLD = 0x536B2,
    RAW_ATTR_NAME_PREFIX = 0xE36B3,
    RAW_ATTR_SECTOR_SIZE = 0x536B4,
    RAW_ATTR_DIGEST = 0x236B5,
    RAW_ATTR_NON_BLOCKING = 0x536B6,
    RAW_ATTR_EXPECTED_TOTAL = 0xA36B7,
};

// Head of one raw attribute record; records follow one another unaligned,
// without padding or terminator, and the list's size travels beside it.
#pragma pack(push, 1)
struct SORINTH_RAW_ATTRIBUTE
{
    uint32_t id;
    uint32_t length;
};
#pragma pack(pop)
static_assert(sizeof(SORINTH_RAW_ATTRIBUTE) == 8);

// Walks a raw attribute list while a whole header remains, up to the first
// record that claims more bytes than are left.
class RawAttrReader
{
public:
    RawAttrReader(const void* list, uint32_t size) : p_(static_cast<const uint8_t*>(list)), left_(size) {}
    bool Next(uint32_t* id, const uint8_t** data, uint32_t* length);

private:
    const uint8_t* p_;
    uint32_t left_;
};

// The walk of a SetInfo list: each(id, data, length) for every record until
// one is refused (false). STREAM_BAD_ARGUMENT for a NULL list or a refused
// record, else STREAM_OK.
template <class Each>
uint32_t RawAttrForEach(const SORINTH_RAW_ATTRIBUTE* records, uint32_t size, Each&& each)
{
    if (records == nullptr)
        return STREAM_BAD_ARGUMENT;
    RawAttrReader reader(records, size);
    uint32_t id;
    const uint8_t* data;
    uint32_t length;
    while (reader.Next(&id, &data, &length)) {
        if (!each(id, data, length))
            return STREAM_BAD_ARGUMENT;
    }
    return STREAM_OK;
}

// The u32 or u64 at the start of a record's value (unaligned); false when
// the value is shorter.
bool RawAttrU32(const uint8_t* data, uint32_t length, uint32_t* out);
bool RawAttrU64(const uint8_t* data, uint32_t length, uint64_t* out);

// Builds the list that GetInfo (raw) hands out.
class RawAttrList
{
public:
    void Add(uint32_t id, const void* data, uint32_t length);
    void AddU32(uint32_t id, uint32_t value) { Add(id, &value, sizeof value); }
    // The GetInfo (raw) contract: a NULL size gives 7010; the needed size is
    // stored; a size that is too small gives 7009 and nothing is copied; a
    // NULL buffer is not copied into.
    uint32_t HandOut(void* buffer, uint32_t* size) const;

private:
    std::vector<uint8_t> bytes_;
};

class CStream
{
public:
    CStream() = default;
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    virtual ~CStream();
    virtual void DestroyNotify();
    // The fourth argument is accepted and unused; callers pass NULL.
    virtual uint32_t Create(const char* name, const _qal_filename_attrs_t_* attrs, uint32_t mode,
                            const char* unused) = 0;
    // 9005 on an open stream, which is left as it was.
    virtual uint32_t Open(uint32_t mode) = 0;
    // Harmless on a closed stream.
    virtual uint32_t Close() = 0;
    virtual void Flush();
    // Seek to offset first unless it is kStreamCurrent; bytes or kStreamNoCount.
    virtual uint32_t Read(int64_t offset, void* buffer, uint32_t length) = 0;
    // Length 0 sets the stream's length to the position (file and temporary
    // streams).
    virtual uint32_t Write(int64_t offset, const void* buffer, uint32_t length) = 0;
    // Never moves before 0.
    virtual uint64_t LSeek(int64_t offset, uint32_t whence) = 0;
    virtual uint64_t GetLength() = 0;
    // The stream keeps owning what it hands out, valid until its name or
    // attributes change. Either pointer may be NULL.
    virtual bool GetNameAndAttrs(char** name, _qal_filename_attrs_t_** attrs);
    // No class fills the first four; asking for any of them gives false.
    virtual bool GetInfo(uint64_t* a, uint64_t* b, uint64_t* c, uint32_t* d, uint32_t* hasXattrs);
    virtual uint32_t GetInfo(SORINTH_RAW_ATTRIBUTE* buffer, uint32_t* size);
    virtual uint32_t SetInfo(const SORINTH_RAW_ATTRIBUTE* records, uint32_t size);
    virtual bool GetAttrs(uint32_t* bits);
    virtual bool SetAttrs(uint32_t bits);
    virtual bool Exist();
    // Copies the whole source onto the destination, opening and closing
    // either as needed and restoring the positions of those already open.
    virtual uint32_t CopyTo(CStream* destination, uint32_t flags);
    virtual uint32_t Delete(uint32_t flags);
    virtual uint32_t Rename(const char* newName, const _qal_filename_attrs_t_* newAttrs, uint32_t flags);

    // A non-NULL name replaces the stored one; a non-NULL, non-empty list
    // replaces the stored list. False when an allocation fails.
    bool SetNameAndAttrs(const char* newName, const _qal_filename_attrs_t_* newAttrs);
    // Replaces the first record of the kind by a new one at the front.
    bool SetAttr(uint32_t kind, const void* data, uint32_t length);
    // Makes a new empty file in the temporary directory ("<prefix>.XXXXXX")
    // the stream's name.
    bool MakeTempName(const char* prefix);

    char* name = nullptr;
    _qal_filename_attrs_t_* attrs = nullptr;
    uint32_t refCount = 0;
    uint32_t lastError = 0;
};

// Maps an OS-layer error code to a stream result code.
uint32_t StreamErrorFromOsError(uint32_t osError);
// The calling thread's last OS-layer error, mapped, for a call known to have
// failed: a failure that left no error behind is STREAM_FAILURE, never 0.
uint32_t StreamLastOsError();
