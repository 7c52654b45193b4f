// Reports of module images mapped and unmapped, to functions the
// application may install (none by default).
#pragma once

#include "engine/engine_abi.h"

#include <cstdint>

using ModuleMappedFunction = void (*)(uint32_t number, EngineWord base, EngineWord size, uint32_t identifier);
using ModuleUnmappedFunction = void (*)(uint32_t number, EngineWord base);

extern ModuleMappedFunction ModuleMappedHandler;
extern ModuleUnmappedFunction ModuleUnmappedHandler;

// Both answer 0.
uint32_t NotifyModuleMapped(uint32_t number, EngineWord base, EngineWord size, uint32_t identifier);
uint32_t NotifyModuleUnmapped(uint32_t number, EngineWord base);
