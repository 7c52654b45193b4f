// Agreement marks: any file reads without access outside the caller's
// buffers, the name and set readings agree with each other, and a mark
// written for a name taken from the input reads back as written. Only the
// two files of the target's scratch folder are touched.
#include "scratch_folder.h"
#include "streams/scramble.h"
#include "updater/package_mark.h"
#include "updater/updater_result.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Scratch
{
    ScratchFolder folder{"fuzz_mirror_marks"};
    std::string read = folder.Path("read.nup.inf");
    std::string written = folder.Path("written.nup.inf");
};

constexpr uint8_t kCanary = 0xC5;
constexpr size_t kGuard = 16;

// A buffer of size bytes between two canary runs.
class Guarded
{
public:
    explicit Guarded(size_t size) : bytes_(size + 2 * kGuard, kCanary), size_(size) {}
    char* data() { return reinterpret_cast<char*>(bytes_.data() + kGuard); }
    void CheckGuards() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            Check(bytes_[i] == kCanary && bytes_[kGuard + size_ + i] == kCanary);
    }

private:
    std::vector<uint8_t> bytes_;
    size_t size_;
};

void ReadAny(const std::string& path, uint32_t nameSize)
{
    Guarded name(nameSize);
    bool set = PackageMarkRead(path.c_str(), nullptr, name.data(), nameSize);
    name.CheckGuards();

    Guarded named(nameSize);
    uint32_t size = nameSize;
    uint32_t result = PackageMarkReadName(path.c_str(), named.data(), &size);
    named.CheckGuards();
    if (result == kUpdOk) {
        Check(strlen(named.data()) < nameSize && strchr(named.data(), '=') == nullptr);
        // The name read out is the one the set reading compares with.
        Check(PackageMarkRead(path.c_str(), named.data(), nullptr, 0) == set);
        Check(memcmp(name.data(), named.data(), strlen(named.data()) + 1) == 0);
    } else if (result == kUpdBufferTooSmall) {
        Check(size >= nameSize);
        uint32_t needed = 0;
        Check(PackageMarkReadName(path.c_str(), nullptr, &needed) == kUpdInvalidArgument && needed == size);
    } else {
        Check((result == kUpdNotPackage || result == kUpdCannotOpen) && !set);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch files;
    if (size == 0)
        return 0;
    uint32_t nameSize = data[0] % 80;
    WriteInput(files.read, data + 1, size - 1);
    ReadAny(files.read, nameSize);

    // The same bytes as the plain text of a mark.
    std::vector<uint8_t> plain(data + 1, data + size);
    ScrambledFileScramble(plain.data(), static_cast<uint32_t>(plain.size()));
    WriteInput(files.read, plain.data(), plain.size());
    ReadAny(files.read, nameSize);

    // A name from the input (up to its first NUL or "=") written both ways.
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    name = name.substr(0, name.find_first_of(std::string("=\0", 2)));
    name.resize(std::min<size_t>(name.size(), 1000));
    for (bool set : {true, false}) {
        Check(PackageMarkWrite(files.written.c_str(), name.c_str(), set) == kUpdOk);
        Check(PackageMarkRead(files.written.c_str(), name.c_str(), nullptr, 0) == set);
        Guarded back(name.size() + 1);
        uint32_t room = static_cast<uint32_t>(name.size() + 1);
        Check(PackageMarkReadName(files.written.c_str(), back.data(), &room) == kUpdOk);
        back.CheckGuards();
        Check(name == back.data());
    }
    return 0;
}
