/*
 * Answers the host's requests for application data by forwarding each one to a function pointer in
 * a single global table. The table starts zeroed, so every request has a defined answer before
 * start-up fills it; the wrappers take no lock, and slots should be set before contexts are
 * created.
 */
#include "engine/engine_api.h"

// The host's requests for the application's data go through these slots.
EngineApplicationSlotTable EngineApplicationSlots = {};

uint32_t EngineAppDataPath(char* buffer, uint32_t size)
{
    auto slot = EngineApplicationSlots.dataPath;
    return slot != nullptr ? slot(buffer, size) : kEngineNotServed;
}

uint32_t EngineAppProductName(char* buffer, uint32_t size)
{
    auto slot = EngineApplicationSlots.productName;
    return slot != nullptr ? slot(buffer, size) : kEngineNotServed;
}

uint32_t EngineAppPackageName(char* buffer, uint32_t size)
{
    auto slot = EngineApplicationSlots.packageName;
    return slot != nullptr ? slot(buffer, size) : kEngineNotServed;
}

uint32_t EngineAppType()
{
    auto slot = EngineApplicationSlots.appType;
    // This is a value, not a result code, so an empty slot looks the same as one answering 4.
    return slot != nullptr ? slot() : kEngineDefaultAppType;
}

uint32_t EngineAppOsVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, char* text, uint32_t size)
{
    auto slot = EngineApplicationSlots.osVersion;
    if (slot == nullptr)
        return kEngineNotServed;
    slot(major, minor, patch, text, size);
    // The slot returns nothing, so success means only that it was called.
    return kEngineOk;
}

uint32_t EngineAppOsketAvailable()
{
    auto slot = EngineApplicationSlots.osketAvailable;
    return slot != nullptr ? slot() : kEngineNotServed;
}

// An empty slot leaves *mask untouched.
uint32_t EngineAppModuleSelection(EngineContext* context, uint32_t* mask)
{
    auto slot = EngineApplicationSlots.moduleSelection;
    if (slot == nullptr)
        return kEngineNotServed;
    *mask = slot(context);
    return kEngineOk;
}
