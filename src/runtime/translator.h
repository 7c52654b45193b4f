// The translation module's wrapper, its process-wide holder, and the
// decoding of event records into (name, value) lists, with a readable report
// when a record cannot be decoded.
#pragma once

#include "engine/engine_api.h"
#include "qal/qal_error.h"
#include "runtime/ref_module.h"

#include <cstdint>

// Decoded record list, u32 words: the total size, a word, the version, the
// count of entries, then each entry's offset from the list start. An entry:
// a word, then the offsets of its name and its value from the entry start,
// both UTF-16LE texts ended by a 0 unit.
constexpr uint32_t kLogListSizeWord = 0;
constexpr uint32_t kLogListVersionWord = 2;
constexpr uint32_t kLogListCountWord = 3;
constexpr uint32_t kLogListHeadWords = 4;

constexpr uint32_t kTranslatorNoModule = 6002;
constexpr uint32_t kTranslatorElementNotFound = 18003;

extern const STranslatorExParams aditional_unix[2];
extern const STranslatorExParams aditional_empty[1];

class RefTranslator : public RefModule
{
public:
    RefTranslator(const char* firstPath, const char* secondPath);
    explicit RefTranslator(EngineContext* handle);

    // The text of a message id in the language of lcid, in a new string the
    // caller frees; NULL (reported when report is set) when there is none.
    char* GetStringLang(qal_resid_t id, bool report, uint32_t lcid);
    // A new decoded list the caller frees, or NULL (reported).
    void* DisklogAlloc(uint32_t type, uint32_t flag, const void* record, uint32_t length);
};

// The process-wide wrapper: created (replacing any earlier one) and released.
void RefTranslatorCreate(const char* firstPath, const char* secondPath);
void RefTranslatorCreateByHandle(EngineContext* handle);
void RefTranslatorRelease();
// DisklogAlloc of the process-wide wrapper; without one the failure is
// reported and NULL returned.
void* RefTranslatorDecode(uint32_t type, uint32_t flag, const void* record, uint32_t length);
