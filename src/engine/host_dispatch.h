// The one host callback every module receives. It takes the callback id,
// reads exactly the id's number of argument words (from the call itself, or
// with ENGINE_CALLBACK_VA_LIST from the va_list the next word points to),
// hands them to the id's handler and returns its result unchanged. Unknown
// ids answer 7000 without reading any argument. No exception leaves it: an
// escaping allocation failure answers 7002, anything else 5000. Stateless,
// no lock: any module thread may call it at any time.
#pragma once

#include "engine/engine_abi.h"

#include <cstdint>

uint32_t HostDispatch(EngineWord callbackId, ...);

// A word that a handler passes through unchanged (a pointer or a value of
// the module's own meaning); 64-bit integers in a handler's signature take
// two words, low word first, everything else one.
enum class HostWord : EngineWord
{
};

// The number of argument words of a callback id, or -1 for an unknown id.
int HostCallbackWords(uint32_t callbackId);

// Test seam: when set, receives the words read for an id in place of its
// handler, and its answer is returned.
using HostDispatchHookFn = uint32_t (*)(uint32_t callbackId, const EngineWord* words, uint32_t count);
extern HostDispatchHookFn HostDispatchHook;
