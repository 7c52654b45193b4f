// The OS-support module's wrapper and its process-wide holder.
#pragma once

#include "runtime/ref_module.h"

#include <cstdint>

class RefOsket : public RefModule
{
public:
    RefOsket(const char* firstPath, const char* secondPath);
    explicit RefOsket(EngineContext* handle);

    // Whether the module supports the version "major.minor.patch" (NULL asks
    // for version 0); false when the text does not parse or the call fails.
    bool IsOsSupported(const char* version);
};

// patch << 16 | minor << 8 | major; false for a text that does not begin
// with a number. NULL packs 0.
bool OsketPackVersion(const char* version, uint32_t* packed);

// false without a wrapper.
bool RefOsketIsOsSupported(const char* version);
bool RefOsketExists();
void RefOsketRelease();
void RefOsketReload();
void RefOsketCreateByHandle(EngineContext* handle);
void RefOsketCreate(const char* firstPath, const char* secondPath);
