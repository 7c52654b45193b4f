/*
 * Serves one version number from two separate literals, a text and a word triple, which must be
 * changed together.
 */
#include "engine/engine_version.h"

namespace {

const EngineVersionWords kWords = {6, 5, 432};

} // namespace

const char* EngineInterfaceVersion()
{
    return "6.5.432";
}

const char* EngineInterfaceVersionText()
{
    return EngineInterfaceVersion();
}

const EngineVersionWords* EngineInterfaceVersionWords()
{
    return &kWords;
}
