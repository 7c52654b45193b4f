// The signed test modules made by the build (tests/fixtures/modules): their
// paths, the expected result of each variant, the test keys and a
// temporary module directory.
#pragma once

#include "crypto/pgp_packets.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

inline std::string TestModulePath(const std::string& name)
{
    return std::string(PELKS_TEST_MODULES) + "/" + name + ".dat";
}

inline std::vector<std::pair<std::string, uint32_t>> TestModuleVariants()
{
    std::vector<std::pair<std::string, uint32_t>> out;
    std::ifstream in(std::string(PELKS_TEST_MODULES) + "/variants.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        uint32_t code = 0;
        fields >> name >> code;
        out.emplace_back(name, code);
    }
    return out;
}

inline std::vector<uint16_t> U16(const std::string& text)
{
    std::vector<uint16_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// U16's way back: each unit up to the terminator as one byte.
inline std::string Narrow(const uint16_t* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// One public key of keys.txt, owning its bytes.
struct TestKey
{
    std::vector<uint8_t> keyId;
    std::vector<std::vector<uint8_t>> mpis;
    uint64_t created = 0;
    PgpPublicKey key{};
    PgpPublicKey* keys[1] = {&key};
    PgpKeyList list{1, keys};
};

inline std::vector<uint8_t> FromHexText(std::string hex)
{
    if (hex.size() % 2 != 0)
        hex = "0" + hex;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline uint16_t BitCount(const std::vector<uint8_t>& v)
{
    return v.empty() ? 0 : static_cast<uint16_t>(8 * v.size() - __builtin_clz(v[0]) + 24);
}

// "root" (the certifier), "signer" and "other" (certifies nothing trusted).
class TestKeys
{
public:
    TestKeys()
    {
        std::ifstream in(std::string(PELKS_TEST_MODULES) + "/keys.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream fields(line);
            std::string name, id, m;
            uint32_t algo = 0;
            fields >> name >> algo >> id;
            TestKey& k = keys_[name];
            fields >> k.created;
            k.keyId = FromHexText(id);
            while (fields >> m)
                k.mpis.push_back(FromHexText(m));
            PgpPublicKeyInit(&k.key, PGP_KEY_RSA, k.keyId.data(), &k.created, BitCount(k.mpis[0]),
                             k.mpis[0].data(), BitCount(k.mpis[1]), k.mpis[1].data(), 0, nullptr, 0, nullptr);
        }
    }
    const PgpKeyList* List(const std::string& name) { return &keys_.at(name).list; }
    uint64_t Created(const std::string& name) { return keys_.at(name).created; }

private:
    std::map<std::string, TestKey> keys_;
};

// The permissions ("r-xp", ...) of the mapping that holds address.
inline std::string MappingPermissions(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    auto at = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        uintptr_t from = 0, to = 0;
        char perms[5] = {};
        if (sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) == 3 && at >= from && at < to)
            return perms;
    }
    return "";
}

// A fresh directory below the build tree, removed at the end.
// base (ending in '/') extended by folders to a file path of exactly length
// bytes; the folders are made, the file is not.
inline std::string PathOfLength(std::string base, size_t length)
{
    while (length - base.size() > 200)
        base += std::string(199, 'd') + "/";
    std::filesystem::create_directories(base);
    return base + std::string(length - base.size(), 'f');
}

class TempModuleDir
{
public:
    explicit TempModuleDir(const std::string& tag)
    {
        path_ = std::string(PELKS_BINARY_DIR) + "/test_tmp/" + tag + "." + std::to_string(getpid());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempModuleDir() { std::filesystem::remove_all(path_); }
    // With a trailing '/'.
    std::string Dir() const { return path_ + "/"; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    void InstallLoader(const std::string& variant) const
    {
        std::filesystem::copy_file(TestModulePath(variant), Path("qm000_32.dat"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

private:
    std::string path_;
};
