/*
 * Answers whether the engine's OS-support module accepts a given system version, through one
 * wrapper shared by the process. The Create functions put a RefOsket in the holder; the two query
 * functions take a reference from it and must give it back with Unref.
 */
#include "runtime/osket.h"

#include <cstdio>

namespace {

RefModuleHolder g_oskets;

} // namespace

RefOsket::RefOsket(const char* firstPath, const char* secondPath)
    : RefModule(kEngineModuleOsSupport, firstPath, secondPath)
{
}

RefOsket::RefOsket(EngineContext* handle) : RefModule(handle) {}

bool OsketPackVersion(const char* version, uint32_t* packed)
{
    *packed = 0;
    if (version == nullptr)
        return true;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    // Missing parts stay 0, so "11" packs to 0x0B, and "10.15.7" packs to 0x070F0A. For an empty
    // text sscanf returns EOF, which is also below 1.
    if (std::sscanf(version, "%u.%u.%u", &major, &minor, &patch) < 1)
        return false;
    *packed = (patch << 16) | ((minor << 8) & 0xFF00) | major;
    return true;
}

bool RefOsket::IsOsSupported(const char* version)
{
    uint32_t packed;
    if (!OsketPackVersion(version, &packed))
        return false;
    EngineContext* context = Load();
    uint32_t supported = 0;
    return EngineHostOps.osketIsOsSupported(context, packed, &supported) == kEngineOk && supported != 0;
}

bool RefOsketIsOsSupported(const char* version)
{
    // The cast holds because the Create functions below store only RefOsket objects.
    auto* osket = static_cast<RefOsket*>(g_oskets.Get());
    if (osket == nullptr)
        return false;
    bool supported = osket->IsOsSupported(version);
    osket->Unref();
    return supported;
}

bool RefOsketExists()
{
    RefModule* osket = g_oskets.Get();
    if (osket == nullptr)
        return false;
    osket->Unref();
    return true;
}

void RefOsketRelease()
{
    g_oskets.Release();
}

void RefOsketReload()
{
    g_oskets.Reload();
}

void RefOsketCreateByHandle(EngineContext* handle)
{
    g_oskets.Set(new RefOsket(handle));
}

void RefOsketCreate(const char* firstPath, const char* secondPath)
{
    g_oskets.Set(new RefOsket(firstPath, secondPath));
}
