/*
 * Turns the OS layer's calls for image regions and dynamic libraries into handlers that answer
 * with engine result codes. The region pointer from the reserve handler is what the other region
 * handlers work on, and the caller keeps it until release. The load and symbol handlers answer
 * success once their pointer checks pass, so the stored pointer tells whether anything was found.
 */
#include "engine/runtime_images.h"

#include "base/tu_charset.h"
#include "engine/engine_abi.h"
#include "qal/qal_library.h"
#include "qal/qal_mmap.h"

uint32_t RuntimeImageReserve(uint32_t codeSize, uint32_t dataSize, uint32_t extraSize, QalModMapRegion** out)
{
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalModMapRegion* region = QalModMapReserve(codeSize, dataSize, extraSize);
    // On failure *out keeps its old value, so a caller must go by the result and not by the
    // pointer.
    if (region == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    *out = region;
    return ENGINE_OK;
}

uint32_t RuntimeImageStart(QalModMapRegion* region, void** base)
{
    if (region == nullptr || base == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *base = QalModMapBase(region);
    return ENGINE_OK;
}

uint32_t RuntimeImageCommit(QalModMapRegion* region)
{
    if (region == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return QalModMapCommit(region) == 0 ? ENGINE_OK : ENGINE_FAILURE;
}

uint32_t RuntimeImageRelease(QalModMapRegion* region)
{
    if (region == nullptr)
        return ENGINE_BAD_ARGUMENT;
    QalModMapRelease(region);
    return ENGINE_OK;
}

uint32_t RuntimeDllLoad(const uint16_t* name, void** handle)
{
    if (name == nullptr || handle == nullptr)
        return ENGINE_BAD_ARGUMENT;
    char local[1024];
    TuU16ToLocale(name, local, sizeof local);
    *handle = QalDllLoad(local, 0);
    return ENGINE_OK;
}

uint32_t RuntimeDllUnload(void* handle)
{
    QalDllUnload(handle);
    return ENGINE_OK;
}

uint32_t RuntimeDllSymbol(void* handle, const char* name, void** address)
{
    if (address == nullptr)
        return ENGINE_BAD_ARGUMENT;
    *address = QalDllSymbol(handle, name);
    return ENGINE_OK;
}
