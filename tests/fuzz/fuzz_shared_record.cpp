// Kind-13 handover records of any shape, read by a shared temporary stream
// that is created without access, so no segment is attached: the reader
// stays within the record and refuses what is malformed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/shared_temp_stream.h"
#include "streams/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // {kind 13, length, record}{kind 0, length 0}, exactly sized.
    std::vector<uint8_t> list(8 + size + 8, 0);
    uint32_t head[2] = {STREAM_ATTR_SHARED, static_cast<uint32_t>(size)};
    memcpy(list.data(), head, sizeof head);
    if (size > 0)
        memcpy(list.data() + 8, data, size);

    CSharedTempStream stream;
    uint32_t rc = stream.Create(nullptr, reinterpret_cast<const _qal_filename_attrs_t_*>(list.data()), 0, nullptr);
    if (rc == STREAM_OK) {
        if (size < kSharedRecordMinSize || stream.SegmentName()[0] == '\0')
            __builtin_trap();
        if (strnlen(stream.SegmentName(), 64) == 64)
            __builtin_trap();
    } else if (rc != STREAM_BAD_ARGUMENT) {
        __builtin_trap();
    }
    return 0;
}
