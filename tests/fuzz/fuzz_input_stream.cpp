// Typed reads, seeks and skips over a memory stream, driven by the input
// itself and checked against a plain position model: what a read answers
// must be the bytes at the modelled position, and the stream never moves
// outside its block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/input_stream.h"
#include "streams/memory_input_stream.h"

namespace {

// Traps rather than using assert, so the checks still stop the run in builds that define NDEBUG.
void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// Judges one typed read by its result code and value, then moves the model as the stream should
// have moved. The model must not exceed the block's size on entry, or the subtraction below would
// wrap.
template <typename T>
void CheckTyped(uint32_t rc, T value, const std::vector<uint8_t>& block, uint64_t& model, bool bigEndian)
{
    uint64_t left = block.size() - model;
    // A value cut off by the end still uses up the rest: with 5 bytes and the model at 3, a 4-byte
    // read must report truncation and leave the position at 5.
    if (left < sizeof(T)) {
        Check(rc == INSTREAM_TRUNCATED);
        model = block.size();
        return;
    }
    Check(rc == INSTREAM_OK);
    T expected;
    // Copied, since the model may stand at an unaligned offset; the plain reads are thus expected
    // in the host's byte order.
    memcpy(&expected, block.data() + model, sizeof expected);
    if (bigEndian) {
        // Builds the value first byte highest: 0x12, 0x34 gives 0x12, then 0x1234.
        T swapped = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            swapped = static_cast<T>((swapped << 8) | block[model + i]);
        expected = swapped;
    }
    Check(value == expected);
    model += sizeof(T);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Splits the input into operations and block. With size 10 and a first byte of 25, split is 5:
    // four operation bytes, then five block bytes. Raising 0 to 1 keeps the first range from
    // running backwards.
    size_t split = data[0] % size;
    if (split == 0)
        split = 1;
    std::vector<uint8_t> ops(data + 1, data + split);
    std::vector<uint8_t> block(data + split, data + size);
    if (block.empty())
        return 0;

    MemoryInputStream memory;
    Check(memory.Attach(block.data(), static_cast<uint32_t>(block.size()), false) == INSTREAM_OK);
    BinaryInputStream binary;
    binary.SetStream(&memory);
    uint64_t model = 0;

    // Each step takes an operation byte and an argument byte; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < ops.size(); i += 2) {
        uint8_t op = ops[i] % 9;
        uint8_t arg = ops[i + 1];
        switch (op) {
        case 0: {
            uint8_t v = 0;
            uint32_t rc = binary.ReadU8(&v);
            CheckTyped(rc, v, block, model, false);
            break;
        }
        case 1: {
            uint16_t v = 0;
            bool be = arg & 1;
            uint32_t rc = be ? binary.ReadU16BE(&v) : binary.ReadU16(&v);
            CheckTyped(rc, v, block, model, be);
            break;
        }
        case 2: {
            uint32_t v = 0;
            bool be = arg & 1;
            uint32_t rc = be ? binary.ReadU32BE(&v) : binary.ReadU32(&v);
            CheckTyped(rc, v, block, model, be);
            break;
        }
        case 3: {
            uint64_t v = 0;
            bool be = arg & 1;
            uint32_t rc = be ? binary.ReadU64BE(&v) : binary.ReadU64(&v);
            CheckTyped(rc, v, block, model, be);
            break;
        }
        case 4: {
            // A skip is all or nothing: one past the end is refused and the model stays put,
            // unlike a truncated typed read.
            uint32_t rc = InputStreamSkip(&binary, arg);
            if (model + arg <= block.size()) {
                Check(rc == INSTREAM_OK);
                model += arg;
            } else {
                Check(rc == INSTREAM_BAD_ARGUMENT);
            }
            break;
        }
        case 5: {
            // One byte gives both offset and origin: 254 is -2, so offset -6, and 254 % 3 = 2
            // counts from the end. Landing exactly on the end is allowed.
            int64_t offset = static_cast<int8_t>(arg) * 3;
            uint32_t whence = arg % 3;
            int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(model) : block.size();
            uint32_t rc = binary.Seek(offset, whence);
            int64_t target = base + offset;
            if (target >= 0 && target <= static_cast<int64_t>(block.size())) {
                Check(rc == INSTREAM_OK);
                model = static_cast<uint64_t>(target);
            } else {
                Check(rc == INSTREAM_BAD_ARGUMENT);
            }
            break;
        }
        case 6: {
            // The extra byte keeps the buffer pointer non-null when arg is 0. A short or empty
            // read at the end still counts as success.
            std::vector<uint8_t> buffer(arg + 1u);
            uint32_t got = 0;
            Check(binary.Read(buffer.data(), arg, &got) == INSTREAM_OK);
            uint64_t want = std::min<uint64_t>(arg, block.size() - model);
            Check(got == want && memcmp(buffer.data(), block.data() + model, got) == 0);
            model += got;
            break;
        }
        case 7: {
            bool v = false;
            uint32_t rc = binary.ReadBool(&v);
            if (model < block.size()) {
                Check(rc == INSTREAM_OK && v == (block[model] != 0));
                ++model;
            } else {
                Check(rc == INSTREAM_TRUNCATED);
            }
            break;
        }
        default: {
            // Also exposes a refused skip or seek that moved the stream anyway.
            uint64_t position = 0;
            uint64_t remaining = 0;
            Check(binary.Tell(&position) == INSTREAM_OK && position == model);
            Check(binary.GetRemaining(&remaining) == INSTREAM_OK && remaining == block.size() - model);
            break;
        }
        }
    }
    return 0;
}
