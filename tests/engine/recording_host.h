// A host callback for tests: records every call (id, form, words) and
// routes the file, image and version ids to the real runtime handlers;
// every other id answers otherResult.
#pragma once

#include "engine/engine_abi.h"

#include <cstdint>
#include <vector>

struct HostCall
{
    uint32_t id;
    bool vaForm;
    std::vector<EngineWord> words;
};

struct RecordingHostState
{
    std::vector<HostCall> calls;
    uint32_t otherResult = 0;
};

extern RecordingHostState recordingHost;

uint32_t RecordingHost(EngineWord callbackId, ...);
