/*
 * Passes module map and unmap events to handlers the application may install; without one the
 * event is dropped and the caller still gets ENGINE_OK.
 */
#include "engine/module_notify.h"

ModuleMappedFunction ModuleMappedHandler = nullptr;
ModuleUnmappedFunction ModuleUnmappedHandler = nullptr;

uint32_t NotifyModuleMapped(uint32_t number, EngineWord base, EngineWord size, uint32_t identifier)
{
    if (ModuleMappedHandler != nullptr)
        ModuleMappedHandler(number, base, size, identifier);
    return ENGINE_OK;
}

uint32_t NotifyModuleUnmapped(uint32_t number, EngineWord base)
{
    if (ModuleUnmappedHandler != nullptr)
        ModuleUnmappedHandler(number, base);
    return ENGINE_OK;
}
