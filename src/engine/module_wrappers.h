// Typed calls into one module of a context. Each takes one reference on the
// module's state for the call (a state being replaced stays mapped until
// then), makes the context current and calls the module's dispatch with its
// API id: 8000 without a context, 7015 when the module's loaded flag is
// clear (not for the core module) or it has no dispatch, 3101 when its state
// is missing or retired, else the module's result. Wrappers that store the
// last error store every non-zero result as {engine class, result}. The
// product runtime's own wrappers are declared in engine_api.h.
#pragma once

#include "engine/engine_abi.h"
#include "engine/engine_api.h"

#include <cstddef>
#include <cstdint>

// Core module (id 2; no loaded-flag test).
uint32_t CoreCall3024(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f, EngineWord g);
uint32_t CoreCall4059(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t CoreCall4034(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f);
// The core module's text for the information query {8, 3}: at most size - 1
// characters of its answer, from the offset the answer's third word gives,
// which must lie inside it. 0, or the call's result with text empty.
constexpr uint32_t kCoreTextAnswerSize = 528;
uint32_t CoreQueryText(EngineContext* context, char* text, size_t size);
uint32_t CoreCall4031(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e);
uint32_t CoreCall4065(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t CoreCall4049(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t CoreCall4033(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f, EngineWord g);
uint32_t CoreCall4093(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f);
uint32_t CoreCall4100(EngineContext* context);
uint32_t CoreCall4109(EngineContext* context, EngineWord a, EngineWord b);
uint32_t CoreCall4071(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e);
uint32_t CoreCall4083(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f, EngineWord g, EngineWord h, EngineWord i);
uint32_t CoreCall4032(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t CoreCall4084(EngineContext* context, EngineWord a);
uint32_t CoreCall4082(EngineContext* context, EngineWord a, EngineWord b);
// The module receives three zero words.
uint32_t CoreCall4060(EngineContext* context);

// Translator module (id 18, flag 0x400); all store the last error.
uint32_t TranslatorCall18001(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t TranslatorCall18003(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t TranslatorCall18004(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t TranslatorCall18005(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                             EngineWord e, EngineWord f);
uint32_t TranslatorCall18006(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t TranslatorCall18009(EngineContext* context, EngineWord a, EngineWord b);

// Protoscan module (id 20, flag 0x100); all store the last error.
uint32_t ProtoscanCall19200(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t ProtoscanCall19201(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t ProtoscanCall19202(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t ProtoscanCall19203(EngineContext* context, EngineWord a);
uint32_t ProtoscanCall19204(EngineContext* context, EngineWord a, EngineWord b);
uint32_t ProtoscanCall19205(EngineContext* context, EngineWord a, EngineWord b);
uint32_t ProtoscanCall19206(EngineContext* context, EngineWord a, EngineWord b);
uint32_t ProtoscanCall19207(EngineContext* context);
uint32_t ProtoscanCall19208(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t ProtoscanCall19209(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t ProtoscanCall19210(EngineContext* context, EngineWord a);
uint32_t ProtoscanCall19211(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t ProtoscanCall19212(EngineContext* context, EngineWord a, EngineWord b);
uint32_t ProtoscanCall19213(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t ProtoscanCall19214(EngineContext* context, EngineWord a);

// Parental module (id 21, flag 0x200); all store the last error.
uint32_t ParentalCall19403(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t ParentalCall19406(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t ParentalCall19409(EngineContext* context);
uint32_t ParentalCall19410(EngineContext* context, EngineWord a, EngineWord b);
uint32_t ParentalCall19411(EngineContext* context, EngineWord a, EngineWord b);
uint32_t ParentalCall19417(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t ParentalCall19418(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);
uint32_t ParentalCall19419(EngineContext* context, EngineWord a, EngineWord b, EngineWord c);

// Osket module (id 30, flag 0x1000); all store the last error.
uint32_t OsketCall20800(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d);
uint32_t OsketCall20802(EngineContext* context, EngineWord a, EngineWord b);

// -1 for size 0 or a NULL or empty name, without a call; the name reaches
// the module as UTF-16.
uint32_t CoreCall4050(EngineContext* context, const char* name, uint32_t size);
// *value is the module's in/out word; after success the application's
// translator function, when installed, gives the result.
uint32_t TranslatorCall18002(EngineContext* context, EngineWord a, EngineWord b, uint32_t* value);

// The data of a core text query: length bytes.
struct CoreQueryData
{
    uint32_t reserved;
    uint32_t length;
    const uint8_t* bytes;
};

struct CoreQueryAddress
{
    uint16_t kind;
    uint32_t length;
    uint8_t bytes[16];
};

// Core query kind 1 through the context behind holder: 0 with *answer set,
// or -1 (sizes above u32, no memory, no context, module failure); no last
// error.
int CoreInfoQueryKind1(EngineContext* const* holder, const char* text, const CoreQueryData* data,
                       bool* answer);
// The URL from its first "://" on.
int CoreInfoQueryUrl(EngineContext* const* holder, const char* url, bool* answer);
// -1 for a length above 16.
int CoreInfoQueryAddress(EngineContext* const* holder, const CoreQueryAddress* address, bool* answer);
