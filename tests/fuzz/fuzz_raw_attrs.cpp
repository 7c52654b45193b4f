// Raw attribute lists of any shape: the walker never leaves the list, and the
// temporary streams' SetInfo applies only whole records with whole values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/stream.h"
#include "streams/sync_temp_stream.h"
#include "streams/temp_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so a read past the end is caught.
    std::vector<uint8_t> list(data, data + size);
    const uint32_t n = static_cast<uint32_t>(size);

    RawAttrReader reader(list.data(), n);
    uint32_t id;
    const uint8_t* value;
    uint32_t length;
    uint64_t walked = 0;
    while (reader.Next(&id, &value, &length)) {
        if (value < list.data() || value + length > list.data() + list.size())
            __builtin_trap();
        walked += sizeof(SORINTH_RAW_ATTRIBUTE) + length;
    }
    if (walked > size)
        __builtin_trap();

    CTempStream temp;
    if (temp.Create(nullptr, nullptr, 0, nullptr) != STREAM_OK)
        __builtin_trap();
    temp.SetInfo(reinterpret_cast<const SORINTH_RAW_ATTRIBUTE*>(list.data()), n);
    if (strlen(temp.Prefix()) > 7 || strchr(temp.Prefix(), '/') != nullptr)
        __builtin_trap();

    CSynchronizedTempStream sync(true);
    if (sync.Create(nullptr, nullptr, 0, nullptr) != STREAM_OK)
        __builtin_trap();
    sync.SetInfo(reinterpret_cast<const SORINTH_RAW_ATTRIBUTE*>(list.data()), n);
    uint32_t infoSize = 0;
    sync.GetInfo(nullptr, &infoSize);
    return 0;
}
