/*
 * Turns event records, resource ids and headers into decoded lists or locale text through the
 * translator module's engine context. The free functions take a reference to the process-wide
 * wrapper, call the matching RefTranslator method and drop the reference; the methods get their
 * context from Load. When a record cannot be decoded, whatever can be read from the record itself
 * goes into an error message instead. Returned strings and decoded lists are malloc blocks that
 * pass to the caller. A separate parser at the end splits "name=number" lists.
 */
#include "runtime/translator.h"

#include "base/abort.h"
#include "base/str16.h"
#include "base/tu_charset.h"
#include "base/tu_string.h"
#include "platform/event_record.h"
#include "runtime/event_log.h"
#include "runtime/localization.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Key and value pairs ended by a {0, 0} pair. DisklogAlloc passes this list for record types 4 and
// 9, and GetHeader passes it each time.
const STranslatorExParams aditional_unix[2] = {{3, 1}, {0, 0}};
const STranslatorExParams aditional_empty[1] = {{0, 0}};

namespace {

const char kTranslatorSource[] = "Src/lib/misc/translator";
constexpr uint32_t kFirstListSize = 4096;
constexpr size_t kReportText = 4096;
constexpr qal_resid_t kNoEventId = 0xFFFFFFFFu;
constexpr size_t kFirstHeaderUnits = 256;
constexpr size_t kMaxHeaderUnits = 1u << 20;
constexpr int kHeaderRetries = 4;
const char kNoHandleText[] = "Cannot set language for translator: handle is not initialized";

const qstd::allocator_table kHeapStrings = {nullptr, std::malloc, std::free};

RefModuleHolder g_translators;

// The result carries a reference, so a caller that gets a non-null pointer has to Unref it on each
// way out. The cast holds because only RefTranslator objects are put into g_translators.
RefTranslator* Current()
{
    return static_cast<RefTranslator*>(g_translators.Get());
}

uint32_t ReadU32(const unsigned char* p)
{
    // Copied bytewise because p need not be aligned for a 32-bit read.
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Why the record could not be decoded, in readable words, with the log's own sinks.
void ReportFailure(RefTranslator* translator, uint32_t code, qal_resid_t id, const char* parameterText)
{
    char reason[kReportText];
    if (code == kTranslatorNoModule || code == kEngineLoaderCannotProvide) {
        TuStrPrintf(reason, sizeof reason,
                    LocalizedCString("IDUS_ERROR_MODULE_NOT_LOADED|Cannot load module %s"),
                    code == kTranslatorNoModule ? "Translator" : "Loader");
    } else if (code == kTranslatorElementNotFound) {
        TuStrCopy(reason, sizeof reason,
                  LocalizedCString("IDUS_ERROR_TRANSLATOR_ELEMENT_NOT_FOUND|Cannot find ids in translator"));
    } else {
        // Read first, before the lookup below can change the current error code.
        uint32_t lastError = QalGetErrorCode();
        // report is false here: a failed lookup that reported itself would come back into this
        // function and could recurse without end.
        char* text = translator != nullptr && lastError != 0
                         ? translator->GetStringLang(QalErrorToResId(lastError), false,
                                                     QalLocaleLcid(LocalizationLocale()))
                         : nullptr;
        if (text != nullptr)
            TuStrCopy(reason, sizeof reason, text);
        else
            TuStrPrintf(reason, sizeof reason, "SORINTH_E: %u", code);
        std::free(text);
    }

    char ids[kReportText];
    if (parameterText != nullptr)
        TuStrPrintf(ids, sizeof ids, "0x%x:%s", id, parameterText);
    else
        TuStrPrintf(ids, sizeof ids, "0x%x", id);

    EventLogPrintf(kSinksSelf, kLogError, "error",
                   LocalizedCString("IDUS_ERROR_UNKNOWN_IDS|Cannot localize text (%s): %s"), ids, reason);
}

// Reports the failure with what the record itself tells: the event id and
// the parameter text of an event record. Always NULL.
void* DecodeWithoutModule(RefTranslator* translator, uint32_t code, const void* record, uint32_t length)
{
    // Stays in the message as 0xffffffff when the record yields no event code.
    qal_resid_t id = kNoEventId;
    char text[kReportText];
    bool haveText = false;
    const auto* bytes = static_cast<const unsigned char*>(record);
    _WARNING_LOG_RECORD_HEADER_VER2 head{};
    // A record that is too short leaves head zeroed, and the isEvent test below then rejects it.
    if (bytes != nullptr && length >= kEventRecordHeaderSize)
        std::memcpy(&head, bytes, sizeof head);
    if (head.headerSize == kEventRecordHeaderSize && head.isEvent == 1) {
        uint32_t block = head.paramOffset;
        // The offset comes from the record, so the sum is made in 64 bits. In 32 bits an offset of
        // 0xFFFFFFF0 plus 16 would wrap to 0 and pass the length test.
        if (block != 0 && static_cast<uint64_t>(block) + sizeof(PARAM_STRING) <= length) {
            PARAM_STRING param;
            std::memcpy(&param, bytes + block, sizeof param);
            id = param.eventCode;
            uint64_t end = static_cast<uint64_t>(block) + param.totalLength;
            // totalLength is also the record's own claim; the text scan must not run past the
            // bytes really passed in.
            if (end > length)
                end = length;
            uint64_t start = static_cast<uint64_t>(block) + param.textOffset;
            if (param.textOffset != 0 && start < end) {
                // Steps by whole UTF-16 units to a zero unit or the end, so unterminated text is
                // accepted and an odd last byte is left out. For the bytes 48 00 69 00 00 00 it
                // stops 4 bytes in, after "Hi".
                uint64_t stop = start;
                while (stop + 2 <= end && (bytes[stop] != 0 || bytes[stop + 1] != 0))
                    stop += 2;
                // One byte of text is held back so that the terminator written at the returned
                // position still fits.
                auto* last = static_cast<char*>(
                    TuCharsetConvert("UTF-16LE", "", bytes + start, stop - start, text, sizeof text - 1, 2));
                *last = 0;
                haveText = true;
            }
        }
    }
    ReportFailure(translator, code, id, haveText ? text : nullptr);
    return nullptr;
}

unsigned char* AllocListOrAbort(unsigned char* list, uint32_t size, int line)
{
    // With a null list realloc allocates a new block, so the same helper serves the first
    // allocation and later growth.
    auto* block = static_cast<unsigned char*>(std::realloc(list, size));
    if (block == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck(kTranslatorSource, line);
    }
    return block;
}

} // namespace

RefTranslator::RefTranslator(const char* firstPath, const char* secondPath)
    : RefModule(kEngineModuleTranslator, firstPath, secondPath)
{
}

RefTranslator::RefTranslator(EngineContext* handle) : RefModule(handle) {}

// Gives the text of id in the language lcid, converted to the locale's charset, or null. With
// report false a failure is silent, which ReportFailure relies on. A failed malloc for the result
// also gives null, without a message.
char* RefTranslator::GetStringLang(qal_resid_t id, bool report, uint32_t lcid)
{
    EngineContext* context = Load();
    if (context == nullptr) {
        if (report)
            ReportFailure(this, kTranslatorNoModule, id, nullptr);
        return nullptr;
    }
    qstd::basic_string<unsigned short> text(&kHeapStrings);
    uint32_t result = EngineHostOps.translatorGetStringLang(context, id, lcid, 1, &text);
    if (result != kEngineOk) {
        if (report)
            ReportFailure(this, result, id, nullptr);
        return nullptr;
    }
    // One UTF-16 unit is allowed up to MB_CUR_MAX bytes, with 33 bytes to spare for the terminator
    // and more. With MB_CUR_MAX at 6, ten units give 93 bytes.
    size_t size = static_cast<size_t>(text.size()) * MB_CUR_MAX + 33;
    auto* out = static_cast<char*>(std::malloc(size));
    if (out != nullptr)
        TuU16ToLocale(text.data(), out, size);
    return out;
}

void* RefTranslator::DisklogAlloc(uint32_t type, uint32_t flag, const void* record, uint32_t length)
{
    EngineContext* context = Load();
    if (context == nullptr)
        return DecodeWithoutModule(this, kTranslatorNoModule, record, length);

    // Already a valid empty list for the other record types. The local copy is needed because the
    // host takes a non-const pointer.
    STranslatorExParams params[2] = {{0, 0}, {0, 0}};
    if (type == 4 || type == 9)
        std::memcpy(params, aditional_unix, sizeof aditional_unix);
    uint32_t size = kFirstListSize;
    unsigned char* list = AllocListOrAbort(nullptr, size, 114);
    uint32_t result =
        EngineHostOps.translatorDisklogAlloc(context, type, record, length, flag, list, size, params);
    // On "too small" the needed size is read from the list's first word and the call is repeated.
    // If 4096 bytes are not enough and the word says 6000, the second call gets 6000. A needed
    // size that is no larger than the block ends the loop, which could otherwise spin forever; the
    // result is then handled as a failure.
    while (result == kEngineBufferTooSmall) {
        uint32_t needed = ReadU32(list);
        if (needed <= size)
            break;
        list = AllocListOrAbort(list, needed, 131);
        size = needed;
        result =
            EngineHostOps.translatorDisklogAlloc(context, type, record, length, flag, list, size, params);
    }
    if (result != kEngineOk) {
        std::free(list);
        return DecodeWithoutModule(this, result, record, length);
    }
    // Readers walk the list within its size word: keep that within the block.
    if (ReadU32(list) > size)
        std::memcpy(list, &size, sizeof size);
    return list;
}

// A missing context is treated as fatal here and in GetLang, through AbortCheck, while the other
// methods return a failure value. RefTranslatorSetLang simply returns when there is no wrapper at
// all.
void RefTranslator::SetLang(uint16_t languageId)
{
    EngineContext* context = Load();
    if (context == nullptr) {
        EventLogPrintf(kSinksSelf, kLogError, "error", "%s", kNoHandleText);
        AbortCheck(kTranslatorSource, 35);
    }
    EngineHostOps.translatorSetLang(context, languageId);
}

uint16_t RefTranslator::GetLang()
{
    EngineContext* context = Load();
    if (context == nullptr) {
        EventLogPrintf(kSinksSelf, kLogError, "error", "%s", kNoHandleText);
        AbortCheck(kTranslatorSource, 51);
    }
    uint16_t language = 0;
    // 0 stands for a failed query.
    return EngineHostOps.translatorGetLang(context, &language) == kEngineOk ? language : 0;
}

uint32_t RefTranslator::GetSerializedLog(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                         uintptr_t a6, const STranslatorExParams* list)
{
    EngineContext* context = Load();
    if (context == nullptr)
        return kEngineNotServed;
    std::vector<STranslatorExParams> pairs;
    bool unixSet = false;
    // Copies the caller's pairs without their terminator; a null list counts as empty. Key 3
    // counts as set only with a nonzero value, so {3, 2} is kept alone, while {3, 0} is kept and
    // followed by {3, 1}.
    for (const STranslatorExParams* p = list; p != nullptr && (p->key != 0 || p->value != 0); ++p) {
        pairs.push_back(*p);
        unixSet = unixSet || (p->key == 3 && p->value != 0);
    }
    if (!unixSet)
        pairs.push_back(aditional_unix[0]);
    // The host gets a bare pointer, so this pair is what marks the end of the list.
    pairs.push_back(STranslatorExParams{0, 0});
    return EngineHostOps.translatorGetSerializedLog(context, a1, a2, a3, a4, a5, a6, pairs.data());
}

char* RefTranslator::GetHeader(uint32_t a, uint32_t b)
{
    EngineContext* context = Load();
    if (context == nullptr)
        return nullptr;
    STranslatorExParams params[2] = {aditional_unix[0], aditional_unix[1]};
    std::vector<uint16_t> buffer(kFirstHeaderUnits);
    for (int attempt = 0;; ++attempt) {
        // Counts UTF-16 units, not bytes. The host may overwrite it with the size it wants, so it
        // is set afresh for each call.
        auto size = static_cast<uint32_t>(buffer.size());
        uint32_t result = EngineHostOps.translatorGetHeader(context, a, b, buffer.data(), &size, params);
        if (result == kEngineOk) {
            // Guarantees a terminator for TuU16Length even if the module filled the whole buffer.
            buffer.back() = 0;
            size_t units = TuU16Length(buffer.data());
            size_t bytes = units * MB_CUR_MAX + 33;
            auto* out = static_cast<char*>(std::malloc(bytes));
            if (out != nullptr)
                TuU16ToLocale(buffer.data(), out, bytes);
            return out;
        }
        // A module that keeps asking for more gets a bounded number of tries.
        if (result != kEngineBufferTooSmall || attempt >= kHeaderRetries || size == 0 ||
            size > kMaxHeaderUnits / 2 || size * 2 <= buffer.size())
            return nullptr;
        // Grows to twice the size asked for: a request for 300 units after the first 256 gives
        // 600. The checks above keep the doubled size within kMaxHeaderUnits, so it cannot
        // overflow, and demand real growth: a request for 128 would give 256 again, so it ends the
        // attempts. At most five calls are made.
        buffer.assign(static_cast<size_t>(size) * 2, 0);
    }
}

void RefTranslatorCreate(const char* firstPath, const char* secondPath)
{
    g_translators.Set(new RefTranslator(firstPath, secondPath));
}

void RefTranslatorCreateByHandle(EngineContext* handle)
{
    g_translators.Set(new RefTranslator(handle));
}

void RefTranslatorRelease()
{
    g_translators.Release();
}

void RefTranslatorReload()
{
    g_translators.Reload();
}

bool RefTranslatorExists()
{
    RefTranslator* translator = Current();
    if (translator == nullptr)
        return false;
    translator->Unref();
    return true;
}

void* RefTranslatorDecode(uint32_t type, uint32_t flag, const void* record, uint32_t length)
{
    RefTranslator* translator = Current();
    // Even without a wrapper the record is reported, so the event is not lost silently.
    if (translator == nullptr)
        return DecodeWithoutModule(nullptr, kTranslatorNoModule, record, length);
    void* list = translator->DisklogAlloc(type, flag, record, length);
    translator->Unref();
    return list;
}

void RefTranslatorSetLang(uint16_t languageId)
{
    RefTranslator* translator = Current();
    if (translator == nullptr)
        return;
    translator->SetLang(languageId);
    translator->Unref();
}

uint16_t RefTranslatorGetLang()
{
    RefTranslator* translator = Current();
    if (translator == nullptr)
        return 0;
    uint16_t language = translator->GetLang();
    translator->Unref();
    return language;
}

char* RefTranslatorGetStringLcid(qal_resid_t id, uint32_t lcid)
{
    RefTranslator* translator = Current();
    if (translator == nullptr) {
        ReportFailure(nullptr, kTranslatorNoModule, id, nullptr);
        return nullptr;
    }
    char* text = translator->GetStringLang(id, true, lcid);
    translator->Unref();
    return text;
}

char* RefTranslatorGetString(qal_resid_t id)
{
    // The language is that of the current localisation locale, looked up again on each call.
    return RefTranslatorGetStringLcid(id, QalLocaleLcid(LocalizationLocale()));
}

uint32_t RefTranslatorGetSerializedLog(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                       uintptr_t a6, const STranslatorExParams* list)
{
    RefTranslator* translator = Current();
    if (translator == nullptr)
        return kEngineNotServed;
    uint32_t result = translator->GetSerializedLog(a1, a2, a3, a4, a5, a6, list);
    translator->Unref();
    return result;
}

char* RefTranslatorGetHeader(uint32_t a, uint32_t b)
{
    RefTranslator* translator = Current();
    if (translator == nullptr)
        return nullptr;
    char* text = translator->GetHeader(a, b);
    translator->Unref();
    return text;
}

namespace {

void FreeNameNumber(void* data)
{
    auto* entry = static_cast<NameNumber*>(data);
    // The name is a separate allocation and has to go before the entry that points to it.
    std::free(entry->name);
    std::free(entry);
}

} // namespace

struct_list* ParseNameNumberList(const char* text, uint32_t length)
{
    if (text == nullptr)
        return nullptr;
    // The size has to include the terminator, because only a zero byte ends the list successfully.
    // "a=1,b=2" with length 0 gives size 8 and two entries; with length 7 the scan runs out of
    // bytes and the whole list is dropped.
    size_t size = length != 0 ? length : std::strlen(text) + 1;
    struct_list* list = ListCreate(nullptr, FreeNameNumber);
    if (list == nullptr) {
        EventLogArgNull none;
        EventLogResource(kSinksEvent, kLogError, kEventIdOutOfMemory, none, none, none, none, none, none,
                         none);
        ExitCheck_(kTranslatorSource, 385, 71);
    }
    size_t at = 0;
    for (;;) {
        size_t end = at;
        while (end < size && text[end] != ',' && text[end] != 0)
            ++end;
        if (end >= size) {
            ListDestroy(list);
            return nullptr;
        }
        const char* item = text + at;
        size_t itemLength = end - at;
        const char* eq = static_cast<const char*>(std::memchr(item, '=', itemLength));
        // calloc leaves value at 0, which is what an item without '=' keeps.
        auto* entry = static_cast<NameNumber*>(std::calloc(1, sizeof(NameNumber)));
        size_t nameLength = eq != nullptr ? static_cast<size_t>(eq - item) : itemLength;
        char* name = entry != nullptr ? TuStrNDup(item, nameLength) : nullptr;
        if (name == nullptr) {
            // The entry is not in the list yet, so ListDestroy would not reach it. It is null if
            // calloc failed, which free accepts.
            std::free(entry);
            ListDestroy(list);
            return nullptr;
        }
        entry->name = name;
        if (eq != nullptr) {
            // atoi needs terminated text, so the item's tail is copied. It stops at the first
            // character that is no digit: "x=12k" gives 12 and "x=" gives 0.
            std::string number(eq + 1, item + itemLength);
            entry->value = std::atoi(number.c_str());
        }
        ListPushBack(list, entry);
        if (text[end] == 0)
            return list;
        // Steps over the comma. After a trailing comma, as in "a=1,", the loop handles one more
        // item of length 0 before it meets the terminator.
        at = end + 1;
    }
}
