// Typed calls of module APIs: ApiStub<id> (module, the id's words) calls
// the module's dispatch function with the id and the words, unchanged and
// in order, and returns its result; 7015 without a dispatch function (no
// argument is touched). The stubs take no reference, change no current
// context and store no last error: their callers do what they need.
#pragma once

#include "engine/engine_abi.h"

#include <cstdint>

// A forward declaration is enough here because the stubs take only a pointer; the source file
// includes the loader's header to reach the interface.
struct ModuleState;

// Every API id with a stub and the number of words after the module.
#define ENGINE_API_STUBS(X) \
    X(3009, 4) X(3010, 4) X(3011, 4) X(3018, 6) X(3019, 3) X(3020, 1) X(3021, 2) X(3022, 7) \
    X(3023, 1) X(3024, 7) X(3025, 3) X(3026, 4) X(3027, 3) X(3028, 4) X(3029, 4) X(3030, 3) \
    X(3031, 4) X(3032, 5) X(3033, 2) X(3035, 2) X(3036, 1) X(3037, 2) X(3038, 3) X(4002, 1) \
    X(4003, 1) X(4004, 1) X(4005, 4) X(4006, 4) X(4007, 4) X(4008, 2) X(4009, 1) X(4010, 2) \
    X(4011, 2) X(4012, 3) X(4013, 2) X(4014, 1) X(4015, 3) X(4016, 2) X(4017, 3) X(4019, 3) \
    X(4020, 1) X(4021, 2) X(4022, 2) X(4023, 2) X(4024, 2) X(4025, 2) X(4026, 4) X(4027, 2) \
    X(4028, 2) X(4029, 1) X(4030, 1) X(4031, 5) X(4032, 4) X(4033, 7) X(4034, 6) X(4035, 1) \
    X(4036, 4) X(4037, 3) X(4038, 1) X(4039, 4) X(4040, 1) X(4041, 1) X(4042, 5) X(4046, 2) \
    X(4049, 3) X(4050, 2) X(4051, 4) X(4052, 3) X(4053, 4) X(4054, 3) X(4055, 3) X(4056, 5) \
    X(4057, 1) X(4058, 3) X(4059, 3) X(4060, 3) X(4061, 6) X(4062, 4) X(4063, 2) X(4064, 6) \
    X(4065, 4) X(4066, 1) X(4067, 1) X(4068, 5) X(4069, 4) X(4070, 4) X(4071, 5) X(4073, 4) \
    X(4074, 5) X(4075, 2) X(4076, 1) X(4077, 1) X(4078, 5) X(4081, 6) X(4082, 2) X(4083, 9) \
    X(4084, 1) X(4086, 3) X(4087, 3) X(4088, 2) X(4089, 6) X(4090, 3) X(4091, 1) X(4092, 3) \
    X(4093, 6) X(4094, 5) X(4095, 0) X(4096, 5) X(4098, 4) X(4099, 0) X(4100, 0) X(4101, 2) \
    X(4102, 4) X(4103, 7) X(4105, 4) X(4106, 3) X(4107, 3) X(4108, 2) X(4109, 2) X(4110, 1) \
    X(4111, 1) X(4112, 4) X(4113, 1) X(4114, 3) X(4115, 1) X(4117, 3) X(4118, 2) X(4119, 3) \
    X(4120, 1) X(11000, 1) X(11001, 0) X(11002, 3) X(11003, 6) X(11005, 4) X(11006, 3) X(11007, 2) \
    X(11009, 0) X(11011, 7) X(11012, 1) X(11013, 2) X(11014, 0) X(11015, 3) X(11016, 1) X(11017, 3) \
    X(13000, 1) X(13001, 2) X(13002, 2) X(18000, 1) X(18001, 3) X(18002, 3) X(18003, 4) X(18004, 4) \
    X(18005, 6) X(18006, 4) X(18007, 7) X(18008, 5) X(18009, 2) X(18010, 7) X(18012, 4) X(18013, 3) \
    X(18014, 3) X(18015, 3) X(18016, 3) X(18017, 4) X(18018, 1) X(18019, 4) X(18020, 1) X(18021, 2) \
    X(19200, 4) X(19201, 4) X(19202, 4) X(19203, 1) X(19204, 2) X(19205, 2) X(19206, 2) X(19207, 0) \
    X(19208, 3) X(19209, 3) X(19210, 1) X(19211, 3) X(19212, 2) X(19213, 3) X(19214, 1) X(19215, 1) \
    X(19216, 1) X(19217, 5) X(19218, 5) X(19219, 2) X(19220, 4) X(19221, 3) X(19222, 5) X(19223, 1) \
    X(19224, 6) X(19225, 0) X(19401, 1) X(19402, 1) X(19403, 3) X(19404, 1) X(19405, 2) X(19406, 3) \
    X(19407, 4) X(19408, 1) X(19409, 0) X(19410, 2) X(19411, 2) X(19412, 5) X(19413, 2) X(19414, 1) \
    X(19415, 2) X(19416, 4) X(19417, 4) X(19418, 3) X(19419, 3) X(19420, 2) X(19421, 3) X(19820, 0) \
    X(19821, 5) X(19822, 1) X(19823, 2) X(19824, 1) X(19825, 2) X(19826, 2) X(19827, 3) X(19828, 0) \
    X(19829, 2) X(19834, 5) X(19835, 1) X(19838, 0) X(19840, 2) X(19842, 2) X(19844, 1) X(19845, 3) \
    X(19846, 2) X(19847, 5) X(19848, 1) X(19849, 1) X(19850, 4) X(19851, 2) X(19852, 0) X(19853, 1) \
    X(19854, 3) X(19855, 2) X(19856, 3) X(19857, 2) X(19858, 3) X(19859, 4) X(19860, 4) X(19861, 2) \
    X(19862, 4) X(19863, 1) X(19864, 5) X(19865, 2) X(19900, 1) X(19901, 1) X(19902, 1) X(19903, 1) \
    X(19904, 1) X(19905, 1) X(19906, 2) X(19907, 0) X(19908, 2) X(19909, 3) X(19910, 2) X(19912, 2) \
    X(19913, 0) X(20800, 4) X(20801, 3) X(20802, 2) X(20803, 1) X(20804, 2) X(20805, 1) X(21500, 1) \
    X(21501, 2) X(21502, 2) X(21503, 2) X(21504, 1) X(21506, 2) X(21507, 2) X(21508, 4) X(21509, 1) \
    X(21510, 2) X(21511, 2) X(21512, 1) X(21513, 4) X(21514, 3) X(21515, 4) X(21516, 2) X(21517, 0) \
    X(21518, 3) X(21519, 2) X(21520, 3) X(21521, 4) X(21522, 4) X(21523, 1) X(21524, 5) X(21525, 5) \
    X(60001, 1) X(60003, 2) X(60004, 4) X(60005, 1)

#define ENGINE_STUB_PARAMS_0
// The parameters are typed as EngineWord because the dispatch function is variadic and its
// arguments get no conversion to a declared type. A caller's plain 0 becomes a full machine word
// here, at the stub's boundary; passed straight to the dispatch call it would go as an int, which
// may be narrower than the word the module reads. The names a1, a2 and so on must match those in
// the ENGINE_STUB_ARGS lists of the source file.
#define ENGINE_STUB_PARAMS_1 , EngineWord a1
#define ENGINE_STUB_PARAMS_2 , EngineWord a1, EngineWord a2
#define ENGINE_STUB_PARAMS_3 , EngineWord a1, EngineWord a2, EngineWord a3
#define ENGINE_STUB_PARAMS_4 , EngineWord a1, EngineWord a2, EngineWord a3, EngineWord a4
#define ENGINE_STUB_PARAMS_5 , EngineWord a1, EngineWord a2, EngineWord a3, EngineWord a4, EngineWord a5
#define ENGINE_STUB_PARAMS_6 , EngineWord a1, EngineWord a2, EngineWord a3, EngineWord a4, EngineWord a5, EngineWord a6
#define ENGINE_STUB_PARAMS_7 , EngineWord a1, EngineWord a2, EngineWord a3, EngineWord a4, EngineWord a5, EngineWord a6, EngineWord a7
#define ENGINE_STUB_PARAMS_8 , EngineWord a1, EngineWord a2, EngineWord a3, EngineWord a4, EngineWord a5, EngineWord a6, EngineWord a7, EngineWord a8
// Nine words is the upper limit, needed by id 4083. An id with ten words would need a new list
// both here and among the ENGINE_STUB_ARGS macros, since the count is pasted onto the macro name
// and must find a definition.
#define ENGINE_STUB_PARAMS_9 , EngineWord a1, EngineWord a2, EngineWord a3, EngineWord a4, EngineWord a5, EngineWord a6, EngineWord a7, EngineWord a8, EngineWord a9

// No comma stands between module and the pasted macro name, because each non-empty list brings its
// own. Both arguments must be plain decimal literals: they are pasted as written, id into the
// function name and words into the macro name.
#define ENGINE_STUB_DECLARE(id, words) uint32_t ApiStub##id(ModuleState* module ENGINE_STUB_PARAMS_##words);
// X(3020, 1) becomes ApiStub3020(ModuleState* module, EngineWord a1), and X(4095, 0) becomes
// ApiStub4095(ModuleState* module). A call with the wrong number of words therefore fails to
// compile, which the variadic dispatch type alone could not ensure.
ENGINE_API_STUBS(ENGINE_STUB_DECLARE)
#undef ENGINE_STUB_DECLARE

struct ApiStubEntry
{
    // Ids have gaps, so an entry's index can't be computed from its id: index 2 holds 3011 and
    // index 3 holds 3018.
    uint32_t id;
    // Counts machine words after the module, not logical arguments; a 64-bit value takes up two of
    // them, low word first.
    uint32_t words;
};

// Entries keep the order of ENGINE_API_STUBS, and no end marker follows the last one, so a loop
// must stop at kApiStubCount.
extern const ApiStubEntry kApiStubTable[];
// Needed because the array is declared without a bound, so sizeof can't be applied to it from this
// header alone.
extern const uint32_t kApiStubCount;
