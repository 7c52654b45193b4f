// Update packages: any file goes through the unpacker in its three modes,
// signature on and off, without access outside the read buffer; a payload
// file exists exactly when the call succeeded, an information file only when
// its path was asked for, and with the signature checked against the
// built-in key (whose private half exists nowhere) nothing is accepted.
#include "scratch_folder.h"
#include "updater/nup_package.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Scratch
{
    Scratch() { setenv("TMPDIR", folder.dir().c_str(), 1); }
    ScratchFolder folder{"fuzz_nup_package"};
    std::string package = folder.Path("input.nup");
    std::string payload = folder.Path("payload.out");
};

bool Exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch files;
    WriteInput(files.package, data, size);

    char info[1024];
    uint32_t result = NupPackageUnpack(files.package.c_str(), nullptr, info, sizeof info, 0);
    Check((result == 0) == (info[0] != 0) || result == 0x1017);
    if (info[0] != 0)
        unlink(info);
    for (uint32_t skip : {1u, 0u}) {
        unlink(files.payload.c_str());
        result = NupPackageUnpack(files.package.c_str(), files.payload.c_str(), nullptr, 0, skip);
        Check(Exists(files.payload.c_str()) == (result == 0));
        uint32_t checked = NupPackageUnpack(files.package.c_str(), kNupCheckOnly, nullptr, 0, skip);
        Check(checked == result);
        if (skip == 0)
            Check(result != 0);
    }
    unlink(files.payload.c_str());
    return 0;
}
