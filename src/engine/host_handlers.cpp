/*
 * Answers module callbacks by forwarding them to the core module, the translator, the scanning
 * service or the application's slot functions, or by copying out engine state. Handlers that need
 * the engine context look it up per call and refuse with ENGINE_NO_CONTEXT when there is none. A
 * slot may be null, which usually means ENGINE_NOT_SUPPORTED. Modules borrowed for a call are
 * returned before the handler ends, while those handed to the caller stay borrowed until the
 * matching return or release callback.
 */
#include "engine/host_handlers.h"

#include "base/cbuffer.h"
#include "base/tu_charset.h"
#include "engine/engine_api.h"
#include "engine/engine_context.h"
#include "engine/engine_version.h"
#include "engine/module_notify.h"
#include "engine/module_states.h"
#include "engine/module_wrappers.h"
#include "engine/scanner_api.h"
#include "qal/qal_fsops.h"
#include "qal/qal_sync.h"
#include "qal/qal_time.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The size query in HostModuleEvent must answer exactly this code before the record itself is
// fetched.
constexpr uint32_t kModuleEventQueryAgain = 11003;
// Bits in the flags of HostModuleEvent that suppress one sink when set. Flags 4 leaves just the
// text sink, 2 just the record sink, and 6 neither.
constexpr uint32_t kEventNoRecordSink = 4;
constexpr uint32_t kEventNoTextSink = 2;
// The two kinds passed to CoreValue: this one for messages, the next for the application check.
constexpr uint32_t kCoreValueMessage = 0x450BB8;
constexpr uint32_t kCoreValueCheck = 0x503F1;
// An application's systemFlag answer with this value leaves the entry out of the system record.
constexpr uint32_t kSystemFlagAbsent = 901;
constexpr uint32_t kPlatformCode = 260;
constexpr uint32_t kProductTextSize = 256;
constexpr uint32_t kProgramNameSize = 100;
constexpr uint32_t kDigestSize = 20;
// HostAppText starts with this size and grows on demand, for at most kAppTextRounds tries and up
// to kAppTextMax, which is 1048576 bytes.
constexpr uint32_t kAppTextFirstSize = 255;
constexpr uint32_t kAppTextRounds = 8;
constexpr uint32_t kAppTextMax = 1u << 20;

// Labels of the entries HostSystemInfo appends to its record. Modules receive these numbers as
// data, so changing one changes what they read.
enum SystemInfoTag : uint32_t
{
    TAG_SYSTEM_FLAG = 0x22EF9,
    TAG_PRODUCT_TYPE = 0x52EED,
    TAG_SYSTEM_VALUE = 0x52EF7,
    TAG_LANGUAGE = 0x52EE0,
    TAG_INTERFACE_VERSION = 0xE2EE2,
    TAG_PRODUCT_TEXT1 = 0xE2EEC,
    TAG_PRODUCT_TEXT2 = 0xE2EF8,
    TAG_INTERFACE_LEVEL = 0x22EF6,
    TAG_EXTRA_NAME = 0xE2EFF,
    TAG_EXTRA_DATA = 0x22F00,
    TAG_PLATFORM = 0x52EE1,
    TAG_PROGRAM_NAME = 0xE2F01,
    TAG_PROGRAM_VERSION = 0x52EE3,
    TAG_EXTRA_TEXT = 0xE3B06,
};

// A scoped enum does not convert by itself, so words are unwrapped here before they go to a
// function taking EngineWord.
EngineWord W(HostWord word)
{
    return static_cast<EngineWord>(word);
}

// A locale text converted from a module's UTF-16 text, cut to 1023 bytes.
struct LocaleText
{
    // The array is zeroed before this body runs, so a null text reads as an empty string.
    explicit LocaleText(const uint16_t* text)
    {
        if (text != nullptr)
            TuU16ToLocale(text, bytes, sizeof bytes);
    }
    char bytes[1024] = {};
};

// Borrows the core module for one call. When the borrow fails, the code it stored in result is the
// answer, otherwise the module's own result is.
template <class... Words> uint32_t CoreCall(uint32_t apiId, Words... words)
{
    EngineContext* context = EngineCurrentContext();
    uint32_t result = ENGINE_OK;
    ModuleState* core = BorrowCoreModule(context, &result);
    if (core == nullptr)
        return result;
    result = ModuleCall(context, core, apiId, words...);
    // Given back after the call, so that the state stays borrowed while the module's code runs.
    ReturnCoreModule(core);
    return result;
}

// The module lock of the current context while its scanning service is
// active (the lock outlives the service), else NULL.
QalMutex* ActiveModuleLock(EngineContext* context)
{
    if (context == nullptr || (EngineFlagsOf(context) & ENGINE_FLAG_SCANNER_API) == 0)
        return nullptr;
    return ScannerModuleLock(context);
}

// Like CoreCall, but hands CoreCallUnderLock the scanning service's module lock, or null when
// there is no context or the service is not active.
template <class... Words> uint32_t LockedCoreCall(uint32_t apiId, Words... words)
{
    EngineContext* context = EngineCurrentContext();
    return CoreCallUnderLock(context, ActiveModuleLock(context), apiId, words...);
}

// The core module's value for a key, 0 when it cannot be had.
uint32_t CoreValue(uint32_t key, uint32_t kind)
{
    uint32_t value = 0;
    // Reset on failure, so that whatever the call left in value does not reach the caller.
    if (CoreCall(4005, key, kind, &value, 0) != ENGINE_OK)
        value = 0;
    return value;
}

// Unwraps the words, calls the slot and passes its result on unchanged. The slot is given by
// value, so the test and the call use the same pointer.
template <class Fn, class... Words> uint32_t AppCall(Fn fn, Words... words)
{
    return fn != nullptr ? fn(W(words)...) : ENGINE_NOT_SUPPORTED;
}

// Shared by callbacks 2932 and 2935 and by HostAppText, which all read the same application text.
uint32_t AppText(char* buffer, uint32_t size, uint32_t* needed)
{
    auto fn = EngineApplicationSlots.text2932;
    return fn != nullptr ? fn(buffer, size, needed) : ENGINE_NOT_SUPPORTED;
}

// A text of an application buffer, read within its size.
bool AppendBufferText(CBuffer& record, uint32_t tag, char* buffer, uint32_t size)
{
    // Forces an end inside the buffer, whatever the application wrote: a text filling all 256
    // bytes loses its last one. The size must be at least 1.
    buffer[size - 1] = '\0';
    return record.AppendTaggedLocaleAsU16(tag, buffer);
}

// Locks or unlocks the current context's active module lock.
uint32_t OnModuleLock(void (*act)(QalMutex*))
{
    EngineContext* context = EngineCurrentContext();
    // ActiveModuleLock answers null for a missing context too, so the context is tested first to
    // keep the two error codes apart.
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    QalMutex* lock = ActiveModuleLock(context);
    if (lock == nullptr)
        return ENGINE_FUNCTION_UNAVAILABLE;
    act(lock);
    return ENGINE_OK;
}

// A borrowed state and its dispatch to the caller; missing when none was had.
uint32_t HandOut(ModuleState* borrowed, uint32_t missing, ModuleState** state, ModuleDispatch* function)
{
    // On failure the caller's outputs stay untouched. On success the borrow passes to the caller,
    // who must give it back.
    if (borrowed == nullptr)
        return missing;
    *state = borrowed;
    *function = ModuleDispatchOf(borrowed);
    return ENGINE_OK;
}

} // namespace

// Tells a missing context apart from a context whose translator is not enabled. The flag is tested
// before the translator is called, and the other two translator handlers follow the same order.
uint32_t HostTranslator18001(HostWord a, HostWord b, HostWord c)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    if ((EngineFlagsOf(context) & ENGINE_FLAG_TRANSLATOR) == 0)
        return ENGINE_FUNCTION_UNAVAILABLE;
    return TranslatorCall18001(context, W(a), W(b), W(c));
}

uint32_t HostTranslator18002(HostWord a, HostWord b, uint32_t* value)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    if ((EngineFlagsOf(context) & ENGINE_FLAG_TRANSLATOR) == 0)
        return ENGINE_FUNCTION_UNAVAILABLE;
    return TranslatorCall18002(context, W(a), W(b), value);
}

uint32_t HostTranslator18017(HostWord id, HostWord lcid, HostWord one,
                             qstd::basic_string<unsigned short>* out)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    if ((EngineFlagsOf(context) & ENGINE_FLAG_TRANSLATOR) == 0)
        return ENGINE_FUNCTION_UNAVAILABLE;
    // The id, language and count words arrive as full words and are narrowed here to the types the
    // translator takes.
    return TranslatorGetStringLang(context, static_cast<qal_resid_t>(W(id)), static_cast<uint32_t>(W(lcid)),
                                   static_cast<uint32_t>(W(one)), out);
}

// Feeds two independent application sinks: the event's record from the core module and its text.
// Failures while getting the record just skip that sink; with a context present the answer is
// ENGINE_OK.
uint32_t HostModuleEvent(uint32_t first, uint32_t flags, const uint16_t* text, uint32_t eventId)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    auto recordSink = EngineApplicationSlots.moduleRecordSink;
    if (recordSink != nullptr && (flags & kEventNoRecordSink) == 0) {
        // No status is asked for, since a failed borrow just drops the record.
        ModuleState* core = BorrowCoreModule(context, nullptr);
        if (core != nullptr) {
            uint32_t size = 0;
            // Asks for the size with a null buffer first; the second call with the same event id
            // then fills the allocated record.
            if (ModuleCall(context, core, 4017, eventId, nullptr, &size) == kModuleEventQueryAgain) {
                // malloc(0) may return null, which would look like a failed allocation, so at
                // least one byte is requested.
                void* record = malloc(size != 0 ? size : 1);
                // The size goes in by address again, so the sink gets the length as the second
                // call left it.
                if (record != nullptr && ModuleCall(context, core, 4017, eventId, record, &size) == ENGINE_OK)
                    recordSink(record, size);
                // Freed as soon as the sink returns, so the sink must copy what it wants to keep.
                // A null record is harmless here.
                free(record);
            }
            ReturnCoreModule(core);
        }
    }
    auto textSink = EngineApplicationSlots.moduleTextSink;
    if (textSink != nullptr && (flags & kEventNoTextSink) == 0 && text != nullptr) {
        // The converted text lives just until the end of this block, so the sink must not keep the
        // pointer.
        LocaleText converted(text);
        textSink(first, converted.bytes);
    }
    return ENGINE_OK;
}

// Delivery is best effort: without a sink or without memory the message is dropped and the module
// still gets ENGINE_OK. The second word is ignored.
uint32_t HostModuleMessage(uint32_t first, uint32_t, const uint16_t* text, uint32_t key)
{
    auto sink = EngineApplicationSlots.messageSink;
    if (sink == nullptr)
        return ENGINE_OK;
    // Asked for after the sink test, so the core module is not called when nobody listens.
    uint32_t value = CoreValue(key, kCoreValueMessage);
    size_t units = 0;
    while (text != nullptr && text[units] != 0)
        ++units;
    // Allows the current locale's longest character for each UTF-16 unit, plus 33 spare bytes: 10
    // units with MB_CUR_MAX 6 give 93 bytes.
    size_t size = units * MB_CUR_MAX + 33;
    // Zeroed memory makes a null text arrive at the sink as an empty string.
    char* converted = static_cast<char*>(calloc(size, 1));
    if (converted == nullptr)
        return ENGINE_OK;
    if (text != nullptr)
        TuU16ToLocale(text, converted, size);
    sink(value, first, converted);
    free(converted);
    return ENGINE_OK;
}

// The application gets the core module's value for the key in place of the key, or 0 when the core
// has none. A nonzero answer means refusal.
uint32_t HostAppCheckWithCoreValue(uint32_t key, HostWord b, HostWord c, HostWord d, HostWord e)
{
    if (EngineCurrentContext() == nullptr)
        return ENGINE_NO_CONTEXT;
    auto fn = EngineApplicationSlots.checkWithCoreValue;
    if (fn == nullptr)
        return ENGINE_NOT_SUPPORTED;
    return fn(CoreValue(key, kCoreValueCheck), W(b), W(c), W(d), W(e)) != 0 ? ENGINE_REFUSED_BY_APPLICATION
                                                                            : ENGINE_OK;
}

// The slot's outcome is not looked at: once it has been called, the answer is ENGINE_OK.
uint32_t HostAppNotify()
{
    auto fn = EngineApplicationSlots.notification;
    if (fn == nullptr)
        return ENGINE_NOT_SUPPORTED;
    fn();
    return ENGINE_OK;
}

// The first two words are dropped but stay in the signature, because its word count must match the
// callback table.
uint32_t HostAppCheck(HostWord, HostWord, HostWord c, HostWord d, HostWord e, HostWord f)
{
    auto fn = EngineApplicationSlots.check;
    if (fn == nullptr)
        return ENGINE_NOT_SUPPORTED;
    return fn(W(c), W(d), W(e), W(f)) != 0 ? ENGINE_REFUSED_BY_APPLICATION : ENGINE_OK;
}

// This and the similar forwarders below name the slot and pass their words in order; AppCall
// handles a null slot.
uint32_t HostAppFunction1700(HostWord a, HostWord b, HostWord c, HostWord d)
{
    return AppCall(EngineApplicationSlots.function1700, a, b, c, d);
}

uint32_t HostAppFunction1701(HostWord a, HostWord b)
{
    return AppCall(EngineApplicationSlots.function1701, a, b);
}

uint32_t HostAppFunction1702(HostWord a, HostWord b, HostWord c, HostWord d)
{
    return AppCall(EngineApplicationSlots.function1702, a, b, c, d);
}

uint32_t HostAppFunction1703(HostWord a, HostWord b, HostWord c)
{
    return AppCall(EngineApplicationSlots.function1703, a, b, c);
}

// Refused without consulting any slot; the two parameters just keep the word count.
uint32_t HostAppFunction1704(HostWord, HostWord)
{
    return ENGINE_NOT_SUPPORTED;
}

uint32_t HostAppFunction1710(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e, HostWord f,
                             HostWord g)
{
    return AppCall(EngineApplicationSlots.function1710, a, b, c, d, e, f, g);
}

uint32_t HostAppFunction1722(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e, HostWord f)
{
    return AppCall(EngineApplicationSlots.function1722, a, b, c, d, e, f);
}

uint32_t HostAppFunction1723(HostWord a, HostWord b, HostWord c)
{
    return AppCall(EngineApplicationSlots.function1723, a, b, c);
}

uint32_t HostAppFunction1724(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e)
{
    return AppCall(EngineApplicationSlots.function1724, a, b, c, d, e);
}

uint32_t HostAppFunction1741(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e, HostWord f)
{
    return AppCall(EngineApplicationSlots.function1741, a, b, c, d, e, f);
}

uint32_t HostAppFunction1742(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e)
{
    return AppCall(EngineApplicationSlots.function1742, a, b, c, d, e);
}

uint32_t HostAppFunction1822(HostWord a, HostWord b, HostWord c, HostWord d)
{
    return AppCall(EngineApplicationSlots.function1822, a, b, c, d);
}

// Puts a 0 before the two words and turns any nonzero answer into ENGINE_FAILURE, so the
// application's own code does not reach the module.
uint32_t HostAppFunction2020(HostWord a, HostWord b)
{
    auto fn = EngineApplicationSlots.function2020;
    if (fn == nullptr)
        return ENGINE_NOT_SUPPORTED;
    return fn(0, W(a), W(b)) != 0 ? ENGINE_FAILURE : ENGINE_OK;
}

uint32_t HostAppFunction2932(char* buffer, uint32_t size, uint32_t* needed)
{
    return AppText(buffer, size, needed);
}

// Uses the same slot as HostAppFunction2932, so both callbacks give the same text.
uint32_t HostAppFunction2935(char* buffer, uint32_t size, uint32_t* needed)
{
    return AppText(buffer, size, needed);
}

uint32_t HostAppFunction2934(HostWord a, HostWord b, HostWord c)
{
    return AppCall(EngineApplicationSlots.function2934, a, b, c);
}

// Fetches the application text into a malloc buffer that grows until it fits. On success the
// caller owns the buffer; on failure out is not written. If the slot asks for 600 bytes at the
// first try with 255, the second try offers 600.
uint32_t HostAppText(char** out)
{
    if (out == nullptr)
        return ENGINE_NOT_AVAILABLE_NOW;
    if (EngineApplicationSlots.text2932 == nullptr)
        return ENGINE_NOT_SUPPORTED;
    uint32_t size = kAppTextFirstSize;
    char* buffer = static_cast<char*>(malloc(size));
    // The round limit ends the loop when the needed size keeps growing from try to try.
    for (uint32_t round = 0; buffer != nullptr && round < kAppTextRounds; ++round) {
        // Cleared for each try, so a slot that reports no size ends the loop at the check below.
        uint32_t needed = 0;
        uint32_t result = AppText(buffer, size, &needed);
        if (result == ENGINE_OK) {
            buffer[size - 1] = '\0';
            *out = buffer;
            return ENGINE_OK;
        }
        if (result != ENGINE_BUFFER_TOO_SMALL) {
            free(buffer);
            return result;
        }
        // A size no larger than the one just refused would gain nothing, and one above the cap is
        // not allocated; both end as ENGINE_BUFFER_TOO_SMALL.
        if (needed <= size || needed > kAppTextMax)
            break;
        char* grown = static_cast<char*>(realloc(buffer, needed));
        if (grown == nullptr) {
            // A failed realloc leaves the old block allocated, so it is freed here.
            free(buffer);
            return ENGINE_OUT_OF_MEMORY;
        }
        buffer = grown;
        size = needed;
    }
    // The buffer is null here just when the first malloc failed.
    if (buffer == nullptr)
        return ENGINE_OUT_OF_MEMORY;
    free(buffer);
    return ENGINE_BUFFER_TOO_SMALL;
}

// Goes to the core module without the scanning lock, as 4089 does.
uint32_t HostCoreCall4071(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e)
{
    return CoreCall(4071, W(a), W(b), W(c), W(d), W(e));
}

uint32_t HostCoreCall4089(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e, HostWord f)
{
    return CoreCall(4089, W(a), W(b), W(c), W(d), W(e), W(f));
}

// The 11003, 11005, 11006 and 11007 calls run through CoreCallUnderLock, unlike 4071 and 4089.
uint32_t HostCoreCall11003(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e, HostWord f)
{
    return LockedCoreCall(11003, W(a), W(b), W(c), W(d), W(e), W(f));
}

uint32_t HostCoreCall11005(HostWord a, HostWord b, HostWord c, HostWord d)
{
    return LockedCoreCall(11005, W(a), W(b), W(c), W(d));
}

uint32_t HostCoreCall11006(HostWord a, HostWord b, HostWord c)
{
    return LockedCoreCall(11006, W(a), W(b), W(c));
}

uint32_t HostCoreCall11007(HostWord a, HostWord b)
{
    return LockedCoreCall(11007, W(a), W(b));
}

// On ENGINE_OK the lock stays held after the return, until the module calls HostModuleUnlock. Any
// other code means it was not taken, so no unlock is due.
uint32_t HostModuleLock()
{
    return OnModuleLock(QalMutexLock);
}

uint32_t HostModuleUnlock()
{
    return OnModuleLock(QalMutexUnlock);
}

// Does no work; the third word alone decides which error is returned.
uint32_t HostReserved2004(HostWord, HostWord, const void* c, HostWord)
{
    return c != nullptr ? ENGINE_FAILURE : ENGINE_BAD_ARGUMENT;
}

// Builds the whole tagged record first and then copies it out, because its length is known just at
// the end. A caller can ask with size 0, read the needed length from size and call again.
uint32_t HostSystemInfo(void* buffer, uint32_t* size)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    if (size == nullptr)
        return ENGINE_BAD_ARGUMENT;
    const EngineApplicationSlotTable& app = EngineApplicationSlots;
    CBuffer record;
    // Collects the result of the appends. With &= an append still runs after an earlier failure,
    // and the outcome is judged once at the end.
    bool ok = true;
    if (app.systemFlag != nullptr) {
        uint32_t flag = app.systemFlag();
        if (flag != kSystemFlagAbsent)
            ok &= record.AppendTaggedU32(TAG_SYSTEM_FLAG, flag);
    }
    ok &= record.AppendTaggedU32(TAG_PRODUCT_TYPE, EngineAppType());
    if (app.systemValue != nullptr)
        ok &= record.AppendTaggedU32(TAG_SYSTEM_VALUE, app.systemValue());
    ok &= record.AppendTaggedU32(TAG_LANGUAGE, EngineLanguageId());
    ok &= record.AppendTaggedLocaleAsU16(TAG_INTERFACE_VERSION, EngineInterfaceVersion());
    char text[kProductTextSize];
    for (auto [fn, tag] :
         {std::pair{app.productName, TAG_PRODUCT_TEXT1}, std::pair{app.packageName, TAG_PRODUCT_TEXT2}}) {
        // Cleared in each round, so the product name cannot show through in the package name.
        memset(text, 0, sizeof text);
        if (fn != nullptr && fn(text, sizeof text) == ENGINE_OK)
            ok &= AppendBufferText(record, tag, text, sizeof text);
    }
    // The same level is written twice, as one entry of 8 bytes.
    uint32_t levels[2] = {context->interfaceLevel, context->interfaceLevel};
    ok &= record.AppendTagged(TAG_INTERFACE_LEVEL, levels, sizeof levels);
    if (app.extraData != nullptr) {
        uint16_t* name = nullptr;
        void* data = nullptr;
        uint32_t length = 0;
        if (app.extraData(&name, &data, &length) == ENGINE_OK && name != nullptr && data != nullptr) {
            ok &= record.AppendTaggedU16(TAG_EXTRA_NAME, name);
            ok &= record.AppendTagged(TAG_EXTRA_DATA, data, length);
        }
        // Both blocks come from the application and are freed with free, also when the call failed
        // or returned just one of them.
        free(name);
        free(data);
    }
    ok &= record.AppendTaggedU32(TAG_PLATFORM, kPlatformCode);
    uint32_t packed = 0;
    if (app.osVersion != nullptr) {
        uint32_t part1 = 0;
        uint32_t part2 = 0;
        uint32_t part3 = 0;
        char name[kProgramNameSize] = {};
        app.osVersion(&part1, &part2, &part3, name, sizeof name);
        // The name buffer starts zeroed, so a slot that writes nothing yields an empty name.
        ok &= AppendBufferText(record, TAG_PROGRAM_NAME, name, sizeof name);
        // One byte each for parts 1 and 2, and 16 bits for part 3, higher bits being dropped: 10,
        // 4, 2 give 0x0002040A.
        packed = (part1 & 0xFF) | ((part2 << 8) & 0xFFFF) | (part3 << 16);
    }
    // Written even without an osVersion slot, with the value 0.
    ok &= record.AppendTaggedU32(TAG_PROGRAM_VERSION, packed);
    if (app.extraText != nullptr) {
        const uint16_t* extra = app.extraText();
        if (extra != nullptr)
            ok &= record.AppendTaggedU16(TAG_EXTRA_TEXT, extra);
    }
    // A length that does not fit the 32-bit size is reported like a failed append.
    if (!ok || record.Length() > UINT32_MAX)
        return ENGINE_OUT_OF_MEMORY;
    // Saved first, because size is about to be overwritten with the needed length, also when the
    // call then fails.
    uint32_t capacity = *size;
    *size = static_cast<uint32_t>(record.Length());
    if (capacity < record.Length())
        return ENGINE_BUFFER_TOO_SMALL;
    // A null buffer with enough capacity still gets ENGINE_OK and the length.
    if (buffer != nullptr)
        memcpy(buffer, record.Data(), record.Length());
    return ENGINE_OK;
}

// Follows the same size protocol as HostSystemInfo, but counts 16-bit units, not bytes. The
// application's slot fills the list when there is one; otherwise it holds the context's data
// directory.
uint32_t HostDataDirectoryList(uint32_t word, uint16_t* buffer, uint32_t* units)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    if (units == nullptr)
        return ENGINE_BAD_ARGUMENT;
    CBuffer list;
    const char* data = context->directories[ENGINE_DIR_DATA];
    bool ok = true;
    if (EngineApplicationSlots.dataDirectoryList != nullptr) {
        EngineApplicationSlots.dataDirectoryList(data, word, &list);
    } else {
        // A negative result marks a failed append.
        ok &= list.AppendLocaleAsU16(data) >= 0;
        ok &= list.AppendLocaleAsU16("") >= 0;
    }
    ok &= list.AppendLocaleAsU16("") >= 0;
    if (!ok || list.Length() / 2 > UINT32_MAX)
        return ENGINE_OUT_OF_MEMORY;
    // The list length is in bytes: 24 bytes are reported as 12 units.
    uint32_t needed = static_cast<uint32_t>(list.Length() / 2);
    uint32_t capacity = *units;
    *units = needed;
    if (capacity < needed)
        return ENGINE_BUFFER_TOO_SMALL;
    if (buffer != nullptr)
        memcpy(buffer, list.Data(), size_t{needed} * 2);
    return ENGINE_OK;
}

uint32_t HostDataDirectoryString(uint32_t word, qstd::basic_string<unsigned short>* string)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    if (string == nullptr)
        return ENGINE_BAD_ARGUMENT;
    auto fn = EngineApplicationSlots.dataDirectoryString;
    if (fn == nullptr)
        return ENGINE_NOT_SUPPORTED;
    // The slot writes straight into the caller's string, which remains the caller's to free.
    fn(context->directories[ENGINE_DIR_DATA], word, string);
    // Works on the empty range at the end, so the text the slot wrote stays in place; a false
    // answer is reported as out of memory.
    if (!string->replace_internal(string->end(), string->end(), 0, 1))
        return ENGINE_OUT_OF_MEMORY;
    return ENGINE_OK;
}

// Needs no context: the path comes from the application as locale bytes and is converted into the
// caller's buffer. A missing slot is reported before bad arguments.
uint32_t HostProductDataDirectory(uint16_t* out, uint32_t units)
{
    auto fn = EngineApplicationSlots.dataPath;
    if (fn == nullptr)
        return ENGINE_NOT_SUPPORTED;
    if (out == nullptr || units == 0)
        return ENGINE_BAD_ARGUMENT;
    char path[kEngineDirectorySize] = {};
    uint32_t result = fn(path, sizeof path);
    if (result != ENGINE_OK)
        return result;
    // Ends the path inside its buffer before the conversion reads it.
    path[sizeof path - 1] = '\0';
    TuLocaleToU16(path, out, units);
    return ENGINE_OK;
}

uint32_t HostOptionsDigest(void* out, uint32_t size, uint32_t* needed)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    // Set before the size check, so a call with size 0 and a null buffer learns the 20 bytes
    // needed and gets ENGINE_BUFFER_TOO_SMALL.
    if (needed != nullptr)
        *needed = kDigestSize;
    if (size < kDigestSize)
        return ENGINE_BUFFER_TOO_SMALL;
    if (out == nullptr)
        return ENGINE_BAD_ARGUMENT;
    // The read lock keeps a writer that holds the same lock from changing the digest halfway
    // through the copy.
    QalRwLockReadLock(context->settingsLock);
    memcpy(out, context->optionsDigest, kDigestSize);
    QalRwLockUnlock(context->settingsLock);
    return ENGINE_OK;
}

// Lends one of three modules to the caller, who must hand the state back through HostReturnModule.
// Version 1 is the one accepted.
uint32_t HostBorrowModule(uint32_t id, uint32_t version, ModuleState** state, ModuleDispatch* function)
{
    if (state == nullptr || function == nullptr)
        return ENGINE_BAD_ARGUMENT;
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    if (version != 1)
        return ENGINE_FAILURE;
    // This check also guards the array index below, where the slot for an id is id - 1.
    if (id != ENGINE_ID_CORE && id != ENGINE_ID_TRANSLATOR && id != ENGINE_ID_DBLITE)
        return ENGINE_BAD_ARGUMENT;
    return HandOut(ModuleAcquireSlot(&context->modules[id - 1]), ENGINE_MODULE_FILE_UNAVAILABLE, state,
                   function);
}

// Ends a borrow made by HostBorrowModule, so call it once per successful borrow.
uint32_t HostReturnModule(ModuleState* state)
{
    if (state == nullptr)
        return ENGINE_BAD_ARGUMENT;
    ModuleRelease(state);
    return ENGINE_OK;
}

uint32_t HostModuleMapped(uint32_t number, HostWord base, HostWord size, uint32_t identifier)
{
    return NotifyModuleMapped(number, W(base), W(size), identifier);
}

uint32_t HostModuleUnmapped(uint32_t number, HostWord base)
{
    return NotifyModuleUnmapped(number, W(base));
}

uint32_t HostWakeScannerWorker()
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    // 0 from the service means success; any other answer becomes ENGINE_NOT_SUPPORTED.
    return ScannerApiWake(context) == 0 ? ENGINE_OK : ENGINE_NOT_SUPPORTED;
}

uint32_t HostPathFreeSpace(const uint16_t* path, uint64_t* out)
{
    if (path == nullptr)
        return ENGINE_FAILURE;
    LocaleText converted(path);
    uint64_t space = QalPathFreeSpace(converted.bytes);
    // UINT64_MAX is the failure mark, not an amount of space.
    if (space == UINT64_MAX)
        return ENGINE_FAILURE;
    if (out != nullptr)
        *out = space;
    return ENGINE_OK;
}

// Gives the time since the last change, in the units of QalFileTimeNow: now 5000 and modified 4200
// give 800. With a null age it just tests whether the file's time can be read.
uint32_t HostFileAge(const uint16_t* path, uint64_t* age)
{
    if (path == nullptr)
        return ENGINE_BAD_ARGUMENT;
    LocaleText converted(path);
    uint64_t modified = 0;
    if (QalPathGetMtime(converted.bytes, nullptr, &modified) != 0)
        return ENGINE_FAILURE;
    if (age != nullptr)
        *age = QalFileTimeNow() - modified;
    return ENGINE_OK;
}

uint32_t HostFormatTime(uint32_t timeLow, uint32_t timeHigh, uint32_t utc, char* out, uint32_t size,
                        const char* format)
{
    // Tested before the other arguments, so a call without a buffer succeeds and writes nothing.
    if (out == nullptr)
        return ENGINE_OK;
    if (format == nullptr || size == 0)
        return ENGINE_BAD_ARGUMENT;
    // Joins the two halves: low 0x10 and high 1 give 0x100000010.
    uint64_t seconds = uint64_t{timeLow} | (uint64_t{timeHigh} << 32);
    // Zero stands for the current time.
    if (seconds == 0)
        seconds = static_cast<uint64_t>(QalTime());
    return QalStrftime(out, size, format, seconds, utc != 0 ? 1 : 0) == 0 ? ENGINE_OK : ENGINE_FAILURE;
}

// Borrows from the global holder, not from a context's slots, so no context is needed. Arguments
// are checked first, so a refused call leaves nothing to release. A wrong version is
// ENGINE_BAD_ARGUMENT here, where HostBorrowModule answers ENGINE_FAILURE.
uint32_t RuntimeDbliteAcquire(uint32_t version, ModuleState** handle, ModuleDispatch* function)
{
    if (version != 1 || handle == nullptr || function == nullptr)
        return ENGINE_BAD_ARGUMENT;
    return HandOut(GlobalDbliteAcquire(), ENGINE_NOT_AVAILABLE_NOW, handle, function);
}

// Counterpart of RuntimeDbliteAcquire; states from HostBorrowModule go back through
// HostReturnModule instead.
uint32_t RuntimeDbliteRelease(ModuleState* handle)
{
    if (handle == nullptr)
        return ENGINE_BAD_ARGUMENT;
    GlobalDbliteRelease(handle);
    return ENGINE_OK;
}
