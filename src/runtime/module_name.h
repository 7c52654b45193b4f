// Readable names of engine modules for messages.
#pragma once

#include <cstdint>

// The localised name of a known module id; otherwise "module <id - 1>" in a
// buffer of the calling thread, valid until its next call. Thread-safe.
const char* ModuleName(uint32_t moduleId);
