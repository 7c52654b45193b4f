// Calls HostDispatch with the given words in either form: as the call's own
// words, or through a va_list that the one word points to.
#pragma once

#include "engine/engine_abi.h"
#include "engine/host_dispatch.h"

#include <gtest/gtest.h>

#include <cstdarg>

inline EngineWord W(const void* p)
{
    return reinterpret_cast<EngineWord>(p);
}

// Every word must be passed as an EngineWord; at most eight.
inline uint32_t DispatchInForm(bool viaList, EngineWord id, ...)
{
    va_list arguments;
    va_start(arguments, id);
    uint32_t result;
    if (viaList) {
        result = HostDispatch(id | ENGINE_CALLBACK_VA_LIST, &arguments);
    } else {
        EngineWord w[8] = {};
        int count = HostCallbackWords(static_cast<uint32_t>(id));
        EXPECT_LE(count, 8);
        for (int i = 0; i < count && i < 8; ++i)
            w[i] = va_arg(arguments, EngineWord);
        result = HostDispatch(id, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    }
    va_end(arguments);
    return result;
}
