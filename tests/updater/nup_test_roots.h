// The roots mknup made for the package tests (keys.txt), by name, and the
// hook that makes one of them the trusted root while a test runs.
#pragma once

#include "updater/nup_trusted_key.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::string even = hex.size() % 2 != 0 ? "0" + hex : hex;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < even.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(even.substr(i, 2), nullptr, 16)));
    return out;
}

// The roots mknup made, by name.
struct TestRoot
{
    std::vector<uint8_t> keyId, modulus, exponent;
    std::string userId;
    NupTrustedKey key;
};

// The roots of a keys.txt file by name; the keys point into the records,
// so the map must stay where it is.
inline void LoadRoots(const std::string& path, std::map<std::string, TestRoot>& loaded)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, keyId, modulus, exponent, userId;
        uint64_t created = 0;
        fields >> name >> keyId >> created >> modulus >> exponent >> userId;
        TestRoot& root = loaded[name];
        root.keyId = FromHex(keyId);
        root.modulus = FromHex(modulus);
        root.exponent = FromHex(exponent);
        std::vector<uint8_t> uid = FromHex(userId);
        root.userId.assign(uid.begin(), uid.end());
        memcpy(root.key.keyId, root.keyId.data(), 8);
        root.key.creationTime = created;
    }
    for (auto& [name, root] : loaded) {
        root.key.modulus = root.modulus.data();
        root.key.modulusLength = static_cast<uint32_t>(root.modulus.size());
        root.key.exponent = root.exponent.data();
        root.key.exponentLength = static_cast<uint32_t>(root.exponent.size());
        root.key.userId = root.userId.c_str();
    }
}

// The roots of the build's package fixtures, where the build makes them.
#ifdef UPD_FIXTURES
inline std::map<std::string, TestRoot>& Roots()
{
    static std::map<std::string, TestRoot> roots = [] {
        std::map<std::string, TestRoot> loaded;
        LoadRoots(std::string(UPD_FIXTURES) + "/packages/keys.txt", loaded);
        return loaded;
    }();
    return roots;
}

inline const char* g_trusted = nullptr;

inline const NupTrustedKey* TrustTestRoot()
{
    return &Roots().at(g_trusted).key;
}
#endif
