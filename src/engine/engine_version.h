// The engine interface version, as text and as the binary record that
// modules ask for.
#pragma once

#include "engine/engine_abi.h"

// "6.5.432".
const char* EngineInterfaceVersion();
const char* EngineInterfaceVersionText();
// {6, 5, 432}.
const EngineVersionWords* EngineInterfaceVersionWords();
