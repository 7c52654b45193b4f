// The module text conversions on arbitrary bytes with every accepted code
// page, lengths (-1 and given) and out sizes (0 included), and the name and
// attribute copies of a stream with an arbitrary name and record, each into
// buffers fenced by canaries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/runtime_streams.h"
#include "engine/runtime_text.h"
#include "qal/qal_file_attrs.h"
#include "streams/file_stream.h"

namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kFence = 16;

void CheckFence(const std::vector<uint8_t>& buffer, size_t used)
{
    for (size_t i = used; i < buffer.size(); ++i)
        if (buffer[i] != kCanary)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    static const uint32_t kCodePages[] = {0, 1, 437, 65001};
    const uint32_t codePage = kCodePages[data[0] & 3];
    const uint32_t outSize = data[1];
    const bool whole = (data[2] & 1) != 0;
    const uint8_t* body = data + 4;
    const size_t n = size - 4;

    // Narrow text, terminated after the fuzzed bytes.
    std::vector<char> text(body, body + n);
    text.push_back('\0');
    const int32_t length = whole ? -1 : static_cast<int32_t>(data[3] % (text.size() + 1));
    std::vector<uint8_t> wide(size_t{outSize} * 2 + kFence, kCanary);
    uint32_t written = 0;
    if (RuntimeTextToU16(text.data(), length, reinterpret_cast<uint16_t*>(wide.data()), outSize, codePage,
                         &written) != 0)
        __builtin_trap();
    if (outSize != 0 && written > outSize)
        __builtin_trap();
    CheckFence(wide, size_t{outSize} * 2);

    // UTF-16 text from the same bytes, terminated.
    std::vector<uint16_t> units(n / 2 + 1, 0);
    memcpy(units.data(), body, n / 2 * 2);
    size_t unitCount = 0;
    while (units[unitCount] != 0)
        ++unitCount;
    const int32_t unitLength = whole ? -1 : static_cast<int32_t>(data[3] % (unitCount + 2));
    std::vector<uint8_t> narrow(outSize + kFence, kCanary);
    if (RuntimeU16ToText(units.data(), unitLength, reinterpret_cast<char*>(narrow.data()), outSize, codePage,
                         &written) != 0)
        __builtin_trap();
    if (outSize != 0 && written > outSize)
        __builtin_trap();
    CheckFence(narrow, outSize);

    // A stream named by the text, with one record of the bytes.
    CFileStream stream;
    std::vector<uint8_t> list(64 + n);
    auto* attrs = reinterpret_cast<_qal_filename_attrs_t_*>(list.data());
    QalAttrsInit(attrs, static_cast<uint32_t>(list.size()));
    QalAttrsInsert(attrs, static_cast<uint32_t>(list.size()), 15, body, static_cast<uint32_t>(n));
    if (!stream.SetNameAndAttrs(text[0] != '\0' ? text.data() : nullptr, attrs))
        return 0;
    const uint32_t nameCapacity = data[3];
    std::vector<uint8_t> name(size_t{nameCapacity} * 2 + kFence, kCanary);
    std::vector<uint8_t> copied(outSize + kFence, kCanary);
    uint32_t nameSize = nameCapacity;
    uint32_t attrsSize = outSize;
    StreamGetNameAndAttrs(&stream, (data[2] & 2) != 0 ? reinterpret_cast<uint16_t*>(name.data()) : nullptr,
                          &nameSize, (data[2] & 4) != 0 ? copied.data() : nullptr, &attrsSize);
    CheckFence(name, size_t{nameCapacity} * 2);
    CheckFence(copied, outSize);
    return 0;
}
