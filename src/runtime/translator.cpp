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
#include <mutex>

const STranslatorExParams aditional_unix[2] = {{3, 1}, {0, 0}};
const STranslatorExParams aditional_empty[1] = {{0, 0}};

namespace {

const char kTranslatorSource[] = "Src/lib/misc/translator";
constexpr uint32_t kFirstListSize = 4096;
constexpr size_t kReportText = 4096;
constexpr qal_resid_t kNoEventId = 0xFFFFFFFFu;

const qstd::allocator_table kHeapStrings = {nullptr, std::malloc, std::free};

std::once_flag g_holderOnce;
RefCounter* g_holder = nullptr;

RefCounter* Holder()
{
    std::call_once(g_holderOnce, [] { __atomic_store_n(&g_holder, new RefCounter(), __ATOMIC_RELEASE); });
    return g_holder;
}

RefCounter* ExistingHolder()
{
    return __atomic_load_n(&g_holder, __ATOMIC_ACQUIRE);
}

uint32_t ReadU32(const unsigned char* p)
{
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
        uint32_t lastError = QalGetErrorCode();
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
    qal_resid_t id = kNoEventId;
    char text[kReportText];
    bool haveText = false;
    const auto* bytes = static_cast<const unsigned char*>(record);
    _WARNING_LOG_RECORD_HEADER_VER2 head{};
    if (bytes != nullptr && length >= kEventRecordHeaderSize)
        std::memcpy(&head, bytes, sizeof head);
    if (head.headerSize == kEventRecordHeaderSize && head.isEvent == 1) {
        uint32_t block = head.paramOffset;
        if (block != 0 && static_cast<uint64_t>(block) + sizeof(PARAM_STRING) <= length) {
            PARAM_STRING param;
            std::memcpy(&param, bytes + block, sizeof param);
            id = param.eventCode;
            uint64_t end = static_cast<uint64_t>(block) + param.totalLength;
            if (end > length)
                end = length;
            uint64_t start = static_cast<uint64_t>(block) + param.textOffset;
            if (param.textOffset != 0 && start < end) {
                uint64_t stop = start;
                while (stop + 2 <= end && (bytes[stop] != 0 || bytes[stop + 1] != 0))
                    stop += 2;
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

char* RefTranslator::GetStringLang(qal_resid_t id, bool report, uint32_t lcid)
{
    EngineContext* context = Load();
    if (context == nullptr) {
        if (report)
            ReportFailure(this, kTranslatorNoModule, id, nullptr);
        return nullptr;
    }
    qstd::basic_string<unsigned short> text(&kHeapStrings);
    uint32_t result = TranslatorGetStringLang(context, id, lcid, 1, &text);
    if (result != kEngineOk) {
        if (report)
            ReportFailure(this, result, id, nullptr);
        return nullptr;
    }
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

    STranslatorExParams params[2] = {{0, 0}, {0, 0}};
    if (type == 4 || type == 9)
        std::memcpy(params, aditional_unix, sizeof aditional_unix);
    uint32_t size = kFirstListSize;
    unsigned char* list = AllocListOrAbort(nullptr, size, 114);
    uint32_t result = TranslatorDisklogAlloc(context, type, record, length, flag, list, size, params);
    while (result == kEngineBufferTooSmall) {
        uint32_t needed = ReadU32(list);
        if (needed <= size)
            break;
        list = AllocListOrAbort(list, needed, 131);
        size = needed;
        result = TranslatorDisklogAlloc(context, type, record, length, flag, list, size, params);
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

void RefTranslatorCreate(const char* firstPath, const char* secondPath)
{
    Holder()->Set(new RefTranslator(firstPath, secondPath));
}

void RefTranslatorCreateByHandle(EngineContext* handle)
{
    Holder()->Set(new RefTranslator(handle));
}

void RefTranslatorRelease()
{
    RefCounter* holder = ExistingHolder();
    if (holder != nullptr)
        holder->Set(nullptr);
}

void* RefTranslatorDecode(uint32_t type, uint32_t flag, const void* record, uint32_t length)
{
    RefCounter* holder = ExistingHolder();
    auto* translator = holder != nullptr ? static_cast<RefTranslator*>(holder->Get()) : nullptr;
    if (translator == nullptr)
        return DecodeWithoutModule(nullptr, kTranslatorNoModule, record, length);
    void* list = translator->DisklogAlloc(type, flag, record, length);
    translator->Unref();
    return list;
}
