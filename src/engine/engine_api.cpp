#include "engine/engine_api.h"

// No engine module can be loaded by this host yet: every context-taking call
// answers as for a missing context or module, and opening a module that the
// host serves reports that the module did not load.

EngineApplicationSlotTable EngineApplicationSlots = {};

namespace {

bool Serves(uint32_t moduleId)
{
    return moduleId == kEngineModuleTranslator || moduleId == kEngineModuleOsSupport ||
           moduleId == kEngineModuleConfig || moduleId == kEngineModuleConfig2;
}

// With no context the call cannot be made; a context this host did not make
// has no module behind it.
uint32_t NoModule(EngineContext* context)
{
    uint32_t result = context == nullptr ? kEngineNoContext : kEngineLoaderCannotProvide;
    QalSetLastError(QAL_ERRCLASS_ENGINE, result);
    return result;
}

} // namespace

uint32_t EngineOpenModule(uint32_t moduleId, EngineContext** out, const char* moduleDirectory)
{
    if (out == nullptr)
        return kEngineBadArguments;
    *out = nullptr;
    if (moduleDirectory == nullptr)
        return kEngineBadArguments;
    if (!Serves(moduleId))
        return kEngineNotServed;
    return kEngineModuleNotLoaded;
}

void EngineCloseModule(EngineContext*) {}

int EngineReloadModules(EngineContext*)
{
    return -1;
}

uint32_t TranslatorSetLang(EngineContext* context, uint16_t)
{
    return NoModule(context);
}

uint32_t TranslatorGetLang(EngineContext* context, uint16_t*)
{
    return NoModule(context);
}

uint32_t TranslatorGetStringLang(EngineContext* context, qal_resid_t, uint32_t, uint32_t,
                                 qstd::basic_string<unsigned short>*)
{
    return NoModule(context);
}

uint32_t TranslatorDisklogAlloc(EngineContext* context, uint32_t, const void*, uint32_t, uint32_t, void*,
                                uint32_t, STranslatorExParams*)
{
    return NoModule(context);
}

uint32_t TranslatorGetHeader(EngineContext* context, uint32_t, uint32_t, uint16_t*, uint32_t*,
                             STranslatorExParams*)
{
    return NoModule(context);
}

uint32_t TranslatorGetSerializedLog(EngineContext* context, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t, uintptr_t, STranslatorExParams*)
{
    return NoModule(context);
}

uint32_t OsketIsOsSupported(EngineContext* context, uint32_t, uint32_t*)
{
    return NoModule(context);
}

uint32_t ConfengCall21500(EngineContext* context, uint32_t, const void*)
{
    return NoModule(context);
}

uint32_t ConfengRpc(EngineContext* context, uint32_t, void*)
{
    return NoModule(context);
}

uint32_t ConfengCall21506(EngineContext* context, uint32_t, void*, void*)
{
    return NoModule(context);
}

uint32_t ConfengCall21507(EngineContext* context, uint32_t, void*, void*)
{
    return NoModule(context);
}

uint32_t ConfengCall21516(EngineContext* context, uint32_t, uintptr_t, uintptr_t)
{
    return NoModule(context);
}

uint32_t ConfengCall21514(EngineContext* context, uint32_t, uintptr_t, uintptr_t, uintptr_t)
{
    return NoModule(context);
}

uint32_t ConfengCall21518(EngineContext* context, uint32_t, uintptr_t, uintptr_t, uintptr_t)
{
    return NoModule(context);
}

uint32_t ConfengCall21517(EngineContext* context, uint32_t)
{
    return NoModule(context);
}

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
    return slot != nullptr ? slot() : kEngineDefaultAppType;
}

uint32_t EngineAppOsVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, char* text, uint32_t size)
{
    auto slot = EngineApplicationSlots.osVersion;
    if (slot == nullptr)
        return kEngineNotServed;
    slot(major, minor, patch, text, size);
    return kEngineOk;
}

uint32_t EngineAppOsketAvailable()
{
    auto slot = EngineApplicationSlots.osketAvailable;
    return slot != nullptr ? slot() : kEngineNotServed;
}

uint32_t EngineAppModuleSelection(EngineContext* context, uint32_t* mask)
{
    auto slot = EngineApplicationSlots.moduleSelection;
    if (slot == nullptr)
        return kEngineNotServed;
    *mask = slot(context);
    return kEngineOk;
}
