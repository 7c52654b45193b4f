/*
 * Forwards typed calls to engine modules through ModuleCallById, giving each a module id, a loaded
 * flag and an API id. Most results pass through Stored, which records a failure as the QAL last
 * error and hands the same code back. Where the caller chooses the module at run time, Confeng
 * looks up its flag first. A few functions do more than forward: they convert text to UTF-16,
 * build a request in heap memory or check an answer before copying from it. CoreInfoQueryUrl and
 * CoreInfoQueryAddress reduce their input to text or bytes and both end in CoreInfoQueryKind1.
 */
#include "engine/module_wrappers.h"

#include "base/tu_charset.h"
#include "engine/engine_context.h"
#include "engine/module_states.h"
#include "qal/qal_error.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Five 32-bit words: header size, kind, text offset, data offset and data length.
// CoreInfoQueryKind1 writes them at 0, 4, 8, 12 and 16 and puts the text right behind them, so
// another word needs a larger size here.
constexpr uint32_t kQueryHeaderSize = 20;
constexpr uint32_t kQueryKind = 1;
// Must equal the size of the three-word reply array in CoreInfoQueryKind1, 3 * 4 = 12 bytes,
// because this is the size the module is told.
constexpr uint32_t kQueryReplySize = 12;
// Counted in UTF-16 units, not bytes: CoreCall4050 allocates 1024 * 2 = 2048 bytes but passes 1024
// to the conversion.
constexpr uint32_t kNameUnits = 1024;
// Equals the size of CoreQueryAddress::bytes, so one length test bounds both the read from the
// record and the write to the local copy.
constexpr uint32_t kAddressBytes = 16;

// Returns its argument unchanged, so a wrapper can put it around a call in its return statement.
// Success does not clear the last error: a value left by an earlier failure stays, and callers
// must go by the returned code first.
uint32_t Stored(uint32_t result)
{
    if (result != ENGINE_OK)
        QalSetLastError(QAL_ERRCLASS_ENGINE, result);
    return result;
}

// Shared path for the wrappers that take a module id. It does not set the last error itself; its
// callers wrap the whole result in Stored, so the two early refusals are recorded just like a
// failure from the module.
template <class... Words>
uint32_t Confeng(EngineContext* context, uint32_t moduleId, uint32_t apiId, Words... words)
{
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    // Core calls pass flag 0, and the core module has no loaded-flag test. An id that maps to 0 is
    // therefore refused here, so it cannot go on in the form of a core call.
    uint32_t flag = EngineFlagOfModule(moduleId);
    if (flag == 0)
        return ENGINE_FUNCTION_UNAVAILABLE;
    return ModuleCallById(context, moduleId, flag, apiId, words...);
}

// Fixes the module id and flag and stores the last error, so callers must not wrap the result in
// Stored again. The numbered Translator wrappers spell out the same call by hand.
template <class... Words> uint32_t Translator(EngineContext* context, uint32_t apiId, Words... words)
{
    return Stored(ModuleCallById(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR, apiId, words...));
}

// Copies the value in the machine's own byte order. Going through memcpy means the target needs no
// alignment and the byte buffer is not accessed as another type.
void PutU32(uint8_t* at, uint32_t value)
{
    memcpy(at, &value, sizeof value);
}

} // namespace

// Returns the module's result without setting the last error, unlike most core wrappers here.
// ModuleCallById accepts any number of words, so the compiler checks the count only against this
// signature; it must stay in step with the API id.
uint32_t CoreCall3024(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f, EngineWord g)
{
    return ModuleCallById(context, ENGINE_ID_CORE, 0, 3024, a, b, c, d, e, f, g);
}

// Leaves the last error alone, so a caller that wants the failure recorded must do it itself.
uint32_t CoreCall4059(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return ModuleCallById(context, ENGINE_ID_CORE, 0, 4059, a, b, c);
}

// CoreQueryText builds on this wrapper and so records a failed query. CoreInfoQueryKind1 uses the
// same API id but calls ModuleCallById directly, to leave the last error untouched. Moving Stored
// would change one of them.
uint32_t CoreCall4034(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4034, a, b, c, d, e, f));
}

// Sends a two-word request, receives the answer in a fixed stack buffer and copies out the text
// found at the offset in the answer. A failed module call sets the last error through
// CoreCall4034, while the two ENGINE_BAD_ARGUMENT returns here do not.
uint32_t CoreQueryText(EngineContext* context, char* text, size_t size)
{
    constexpr uint32_t kKindText = 3;
    // A zero size must be refused before the next line writes the terminator, and also because
    // size - 1 further down would wrap to a huge limit.
    if (text == nullptr || size == 0)
        return ENGINE_BAD_ARGUMENT;
    // Emptied before the call, so every later error return leaves the caller with a valid empty
    // string.
    text[0] = 0;
    // The first word is the size of the request itself, two words of 4 bytes.
    uint32_t request[2] = {8, kKindText};
    // Declared as words to keep it aligned for reading answer[2]: 528 / 4 = 132 words. It starts
    // zeroed, so whatever the module leaves unwritten reads as zero and not as old stack contents.
    uint32_t answer[kCoreTextAnswerSize / 4] = {};
    uint32_t answerSize = 0;
    uint32_t r = CoreCall4034(context, kKindText, reinterpret_cast<EngineWord>(request), sizeof request,
                              reinterpret_cast<EngineWord>(answer), kCoreTextAnswerSize,
                              reinterpret_cast<EngineWord>(&answerSize));
    if (r != 0)
        return r;
    // A module's offset is not trusted: the text must lie inside the answer.
    uint32_t offset = answer[2];
    // An offset equal to the size is refused too, since no byte would be left to read. Past this
    // test the subtraction in the strnlen limit gives at least 1 and cannot wrap.
    if (offset >= kCoreTextAnswerSize)
        return ENGINE_BAD_ARGUMENT;
    const char* from = reinterpret_cast<const char*>(answer) + offset;
    // Two limits apply: the scan stops at the end of the answer even without a terminator, and the
    // copy leaves room for one in text. With offset 16 and size 64, at most 512 bytes are scanned
    // and at most 63 copied; longer text is cut without an error.
    size_t length = std::min<size_t>(strnlen(from, kCoreTextAnswerSize - offset), size - 1);
    memcpy(text, from, length);
    text[length] = 0;
    return 0;
}

uint32_t CoreCall4031(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4031, a, b, c, d, e));
}

uint32_t CoreCall4065(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4065, a, b, c, d));
}

uint32_t CoreCall4049(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4049, a, b, c));
}

uint32_t CoreCall4033(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f, EngineWord g)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4033, a, b, c, d, e, f, g));
}

uint32_t CoreCall4093(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4093, a, b, c, d, e, f));
}

uint32_t CoreCall4100(EngineContext* context)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4100));
}

uint32_t CoreCall4109(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4109, a, b));
}

// Another core wrapper that passes the result back without recording it as the last error.
uint32_t CoreCall4071(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e)
{
    return ModuleCallById(context, ENGINE_ID_CORE, 0, 4071, a, b, c, d, e);
}

// Nine words make this the longest argument list in the file, so ModuleCallById has to go on
// accepting at least that many.
uint32_t CoreCall4083(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                      EngineWord e, EngineWord f, EngineWord g, EngineWord h, EngineWord i)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4083, a, b, c, d, e, f, g, h, i));
}

uint32_t CoreCall4032(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4032, a, b, c, d));
}

uint32_t CoreCall4084(EngineContext* context, EngineWord a)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4084, a));
}

uint32_t CoreCall4082(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_CORE, 0, 4082, a, b));
}

// The three zeros are real arguments: the API takes three words although this signature offers
// none. The result is not recorded as the last error.
uint32_t CoreCall4060(EngineContext* context)
{
    return ModuleCallById(context, ENGINE_ID_CORE, 0, 4060, 0, 0, 0);
}

uint32_t TranslatorCall18001(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR, 18001, a, b, c));
}

uint32_t TranslatorCall18003(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR, 18003, a, b, c, d));
}

uint32_t TranslatorCall18004(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR, 18004, a, b, c, d));
}

uint32_t TranslatorCall18005(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d,
                             EngineWord e, EngineWord f)
{
    return Stored(
        ModuleCallById(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR, 18005, a, b, c, d, e, f));
}

uint32_t TranslatorCall18006(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR, 18006, a, b, c, d));
}

uint32_t TranslatorCall18009(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR, 18009, a, b));
}

// The Protoscan wrappers forward their words in order and unchanged. Only the API id and the word
// count differ between them, so a new one must change both together.
uint32_t ProtoscanCall19200(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19200, a, b, c, d));
}

uint32_t ProtoscanCall19201(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19201, a, b, c, d));
}

uint32_t ProtoscanCall19202(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19202, a, b, c, d));
}

uint32_t ProtoscanCall19203(EngineContext* context, EngineWord a)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19203, a));
}

uint32_t ProtoscanCall19204(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19204, a, b));
}

uint32_t ProtoscanCall19205(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19205, a, b));
}

uint32_t ProtoscanCall19206(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19206, a, b));
}

uint32_t ProtoscanCall19207(EngineContext* context)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19207));
}

uint32_t ProtoscanCall19208(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19208, a, b, c));
}

uint32_t ProtoscanCall19209(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19209, a, b, c));
}

uint32_t ProtoscanCall19210(EngineContext* context, EngineWord a)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19210, a));
}

uint32_t ProtoscanCall19211(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19211, a, b, c));
}

uint32_t ProtoscanCall19212(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19212, a, b));
}

uint32_t ProtoscanCall19213(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19213, a, b, c));
}

uint32_t ProtoscanCall19214(EngineContext* context, EngineWord a)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PROTOSCAN, ENGINE_FLAG_PROTOSCAN, 19214, a));
}

uint32_t ParentalCall19403(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL, 19403, a, b, c));
}

uint32_t ParentalCall19406(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL, 19406, a, b, c));
}

// Sends no words after the API id, which is different from CoreCall4060, where zeros are passed
// explicitly.
uint32_t ParentalCall19409(EngineContext* context)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL, 19409));
}

uint32_t ParentalCall19410(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL, 19410, a, b));
}

uint32_t ParentalCall19411(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL, 19411, a, b));
}

uint32_t ParentalCall19417(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL, 19417, a, b, c, d));
}

uint32_t ParentalCall19418(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL, 19418, a, b, c));
}

uint32_t ParentalCall19419(EngineContext* context, EngineWord a, EngineWord b, EngineWord c)
{
    return Stored(ModuleCallById(context, ENGINE_ID_PARENTAL, ENGINE_FLAG_PARENTAL, 19419, a, b, c));
}

uint32_t OsketCall20800(EngineContext* context, EngineWord a, EngineWord b, EngineWord c, EngineWord d)
{
    return Stored(ModuleCallById(context, ENGINE_ID_OSKET, ENGINE_FLAG_OSKET, 20800, a, b, c, d));
}

uint32_t OsketCall20802(EngineContext* context, EngineWord a, EngineWord b)
{
    return Stored(ModuleCallById(context, ENGINE_ID_OSKET, ENGINE_FLAG_OSKET, 20802, a, b));
}

// Stored surrounds Confeng here and in the wrappers below, so a null context or a module id
// without a flag also becomes the last error, although no module was reached.
uint32_t ConfengCall21500(EngineContext* context, uint32_t moduleId, const void* record)
{
    return Stored(Confeng(context, moduleId, 21500, record));
}

uint32_t ConfengRpc(EngineContext* context, uint32_t moduleId, void* record)
{
    return Stored(Confeng(context, moduleId, 21504, record));
}

uint32_t ConfengCall21506(EngineContext* context, uint32_t moduleId, void* record1, void* record2)
{
    return Stored(Confeng(context, moduleId, 21506, record1, record2));
}

uint32_t ConfengCall21507(EngineContext* context, uint32_t moduleId, void* record1, void* record2)
{
    return Stored(Confeng(context, moduleId, 21507, record1, record2));
}

uint32_t ConfengCall21514(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b, uintptr_t c)
{
    return Stored(Confeng(context, moduleId, 21514, a, b, c));
}

uint32_t ConfengCall21516(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b)
{
    return Stored(Confeng(context, moduleId, 21516, a, b));
}

uint32_t ConfengCall21517(EngineContext* context, uint32_t moduleId)
{
    return Stored(Confeng(context, moduleId, 21517));
}

uint32_t ConfengCall21518(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b, uintptr_t c)
{
    return Stored(Confeng(context, moduleId, 21518, a, b, c));
}

// Converts the name into a temporary buffer that lives only for the call, so the module must not
// keep the pointer. An unusable name returns UINT32_MAX without setting the last error; a failed
// allocation or module call does set it.
uint32_t CoreCall4050(EngineContext* context, const char* name, uint32_t size)
{
    if (size == 0 || name == nullptr || name[0] == '\0')
        return UINT32_MAX;
    auto* units = static_cast<uint16_t*>(calloc(kNameUnits, sizeof(uint16_t)));
    if (units == nullptr)
        return Stored(ENGINE_OUT_OF_MEMORY);
    TuLocaleToU16(name, units, kNameUnits);
    // size goes to the module as the caller gave it; it is neither the length of the name nor the
    // capacity of units. The result is held in a variable so that the buffer can be freed before
    // returning.
    uint32_t result = ModuleCallById(context, ENGINE_ID_CORE, 0, 4050, units, size);
    free(units);
    return Stored(result);
}

uint32_t TranslatorSetLang(EngineContext* context, uint16_t languageId)
{
    return Translator(context, 18000, languageId);
}

// Two zero words follow the output pointer to fill the argument list of this API id.
uint32_t TranslatorGetLang(EngineContext* context, uint16_t* out)
{
    return Translator(context, 18015, out, 0, 0);
}

// Runs in two stages: the module call, then the function in the application's slot. Only a failed
// module call is recorded as the last error; the result of the application's function is returned
// as it is.
uint32_t TranslatorCall18002(EngineContext* context, EngineWord a, EngineWord b, uint32_t* value)
{
    // The module always gets the address of a real word, even if the caller passed null for value;
    // it then starts from 0.
    uint32_t local = value != nullptr ? *value : 0;
    uint32_t result =
        ModuleCallById(context, ENGINE_ID_TRANSLATOR, ENGINE_FLAG_TRANSLATOR, 18002, a, b, &local);
    if (result == ENGINE_OK) {
        // The slot is read once into a local, so the pointer tested for null is the same one that
        // is called.
        auto fn = EngineApplicationSlots.translatorFunction;
        return fn != nullptr ? fn(b, value, local) : ENGINE_OK;
    }
    if (value != nullptr)
        *value = local;
    return Stored(result);
}

uint32_t TranslatorGetStringLang(EngineContext* context, qal_resid_t id, uint32_t lcid, uint32_t one,
                                 qstd::basic_string<unsigned short>* out)
{
    return Translator(context, 18017, id, lcid, one, out);
}

uint32_t TranslatorDisklogAlloc(EngineContext* context, uint32_t type, const void* record, uint32_t length,
                                uint32_t flag, void* buffer, uint32_t size, STranslatorExParams* list)
{
    return Translator(context, 18007, type, record, length, flag, buffer, size, list);
}

uint32_t TranslatorGetHeader(EngineContext* context, uint32_t a, uint32_t b, uint16_t* buffer, uint32_t* size,
                             STranslatorExParams* list)
{
    return Translator(context, 18008, a, b, buffer, size, list);
}

uint32_t TranslatorGetSerializedLog(EngineContext* context, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                    uintptr_t a4, uintptr_t a5, uintptr_t a6, STranslatorExParams* list)
{
    return Translator(context, 18010, a1, a2, a3, a4, a5, a6, list);
}

// supported is not initialised here, and the call can fail before the module runs, so a caller
// must check the result before reading it.
uint32_t OsketIsOsSupported(EngineContext* context, uint32_t packedVersion, uint32_t* supported)
{
    return Stored(
        ModuleCallById(context, ENGINE_ID_OSKET, ENGINE_FLAG_OSKET, 20804, packedVersion, supported));
}

// Builds one zeroed block holding header, text and data, sends it and reduces the reply to a bool.
// With text "abc" and 4 data bytes, the text takes 2 * (3 + 1) = 8 bytes at offset 20, the data
// starts at 28 and the block is 32 bytes long. On failure *answer keeps its old value, so callers
// must test the return value.
int CoreInfoQueryKind1(EngineContext* const* holder, const char* text, const CoreQueryData* data,
                       bool* answer)
{
    size_t dataLength = data != nullptr ? data->length : 0;
    size_t textLength = text != nullptr ? strlen(text) : 0;
    size_t textBytes = text != nullptr ? 2 * (textLength + 1) : 0;
    size_t size = kQueryHeaderSize + textBytes + dataLength;
    // Offsets and lengths travel as 32-bit words, so a block too large for them is refused before
    // the casts below could cut a value short.
    if (size > UINT32_MAX || textLength > UINT32_MAX / 2)
        return -1;
    auto* request = static_cast<uint8_t*>(calloc(size, 1));
    if (request == nullptr)
        return -1;
    PutU32(request, kQueryHeaderSize);
    PutU32(request + 4, kQueryKind);
    // Offset 0 means there is no text. It cannot be mistaken for a real position, because the
    // header occupies the first 20 bytes. An empty but non-null text still gets offset 20 and a
    // 2-byte terminator.
    PutU32(request + 8, text != nullptr ? kQueryHeaderSize : 0);
    PutU32(request + 12, static_cast<uint32_t>(kQueryHeaderSize + textBytes));
    PutU32(request + 16, static_cast<uint32_t>(dataLength));
    if (text != nullptr) {
        // One unit per locale byte plus a terminator. In UTF-8 a character never needs more units
        // than bytes, so the text may come out shorter than the space reserved; the data offset
        // counts the reserved space, not the converted length.
        auto* units = static_cast<uint16_t*>(calloc(textLength + 1, sizeof(uint16_t)));
        if (units == nullptr) {
            free(request);
            return -1;
        }
        TuLocaleToU16(text, units, textLength + 1);
        memcpy(request + kQueryHeaderSize, units, textBytes);
        free(units);
    }
    // Also covers a null data, whose length was taken as 0 above, so data->bytes is read only when
    // there is something to copy.
    if (dataLength != 0)
        memcpy(request + kQueryHeaderSize + textBytes, data->bytes, dataLength);
    uint32_t reply[3] = {};
    // A null holder ends up as a null context, which ModuleCallById answers with an error, so the
    // caller gets -1 as for any other failure.
    EngineContext* context = holder != nullptr ? *holder : nullptr;
    uint32_t result = ModuleCallById(context, ENGINE_ID_CORE, 0, 4034, kQueryKind, request, size, reply,
                                     kQueryReplySize, nullptr);
    // Freed before the result is tested, so that both outcomes release the block.
    free(request);
    if (result != ENGINE_OK)
        return -1;
    if (answer != nullptr)
        *answer = reply[2] != 0;
    return 0;
}

int CoreInfoQueryUrl(EngineContext* const* holder, const char* url, bool* answer)
{
    if (url == nullptr)
        return -1;
    const char* scheme = strstr(url, "://");
    CoreQueryData none = {0, 0, nullptr};
    return CoreInfoQueryKind1(holder, scheme != nullptr ? scheme : url, &none, answer);
}

// Sends the address as data with no text, so the text offset is 0 and the data follows the header
// directly. A 4-byte address gives a block of 20 + 4 = 24 bytes. Only length bytes are sent, not
// the zero padding of the local copy.
int CoreInfoQueryAddress(EngineContext* const* holder, const CoreQueryAddress* address, bool* answer)
{
    if (address == nullptr || address->length > kAddressBytes)
        return -1;
    uint8_t bytes[kAddressBytes] = {};
    memcpy(bytes, address->bytes, address->length);
    CoreQueryData data = {0, address->length, bytes};
    return CoreInfoQueryKind1(holder, nullptr, &data, answer);
}
