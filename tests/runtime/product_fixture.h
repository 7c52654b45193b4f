// A temporary installed product under an install prefix: the daemon, the
// configuration folder's "info" folder and package-id files, removed with
// the object.
#pragma once

#include "runtime/install_dirs.h"
#include "runtime/product_types.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace product_test {

// A 256-byte package-id record; old layout when packedVersion is given.
inline std::vector<uint8_t> PkgIdBytes(const char* code, uint32_t localizationVersion = 0,
                                       const char* text1 = "", uint32_t packedVersion = 0)
{
    // Zeroed first, so the shorter strncpy calls below leave terminated texts and the unused
    // version fields read as 0.
    PkgIdRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.magic, kPkgIdMagic, sizeof r.magic);
    std::strncpy(r.product_code, code, sizeof r.product_code - 1);
    r.pkg_value1 = 11;
    r.pkg_value2 = 22;
    r.localization_version = localizationVersion;
    std::strncpy(r.pkg_text1, text1, sizeof r.pkg_text1 - 1);
    r.pkg_value3 = 33;
    std::strncpy(r.pkg_text2, "second", sizeof r.pkg_text2 - 1);
    // Deliberately not 1, so a test can tell the raw record (7) from the loaded row, where the
    // flag becomes 1.
    r.pkg_flag = 7;
    // One version form is filled and the other stays 0, which is how the two layouts differ here.
    if (packedVersion != 0) {
        r.packed_version = packedVersion;
    } else {
        r.release_word = 0x01B00000;
        r.version_word = 0x00060005;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    return std::vector<uint8_t>(p, p + sizeof r);
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // A failed open is silent; the test notices when it reads the file back.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

struct Product
{
    std::string prefix;

    explicit Product(bool withDaemon = true)
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array. On failure
        // prefix stays empty and the destructor removes nothing.
        char tmpl[] = "/tmp/pelks_product_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        prefix = tmpl;
        std::filesystem::create_directories(Dir(kInstallDirSbin));
        std::filesystem::create_directories(Info());
        std::filesystem::create_directories(Dir(kInstallDirDumps));
        if (withDaemon)
            InstallDaemon();
    }
    ~Product()
    {
        if (!prefix.empty()) {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ec;
            std::filesystem::remove_all(prefix, ec);
        }
    }
    // A copy would share the prefix, and the first destructor to run would delete the folder under
    // the other.
    Product(const Product&) = delete;
    Product& operator=(const Product&) = delete;

    // The defaults are absolute paths, so plain joining puts them below the prefix.
    std::string Dir(int index) const { return prefix + InstallDirDefaults()[index]; }
    std::string Info() const { return Dir(kInstallDirEtc) + "/info"; }
    void InstallDaemon() const { WriteBytes(Dir(kInstallDirSbin) + "/pelks_daemon", {'#', '!'}); }
    void PkgId(const std::vector<uint8_t>& bytes, const char* name = "pkgid") const
    {
        WriteBytes(Info() + "/" + name, bytes);
    }
};

} // namespace product_test
