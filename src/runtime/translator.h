// The translation module's wrapper, its process-wide holder, and the
// decoding of event records into (name, value) lists, with a readable report
// when a record cannot be decoded.
#pragma once

#include "base/struct_list.h"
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
    // Both stop the program when the module cannot be had; GetLang gives 0
    // when the call fails.
    void SetLang(uint16_t languageId);
    uint16_t GetLang();
    // The list passed on gets (3, 1) unless it holds key 3 with a value;
    // 7000 without a context.
    uint32_t GetSerializedLog(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                              uintptr_t a6, const STranslatorExParams* list);
    // A new text the caller frees, or NULL.
    char* GetHeader(uint32_t a, uint32_t b);
};

// The process-wide wrapper: created (replacing any earlier one) and released.
void RefTranslatorCreate(const char* firstPath, const char* secondPath);
void RefTranslatorCreateByHandle(EngineContext* handle);
void RefTranslatorRelease();
void RefTranslatorReload();
bool RefTranslatorExists();
// DisklogAlloc of the process-wide wrapper; without one the failure is
// reported and NULL returned.
void* RefTranslatorDecode(uint32_t type, uint32_t flag, const void* record, uint32_t length);

// The process-wide wrapper's operations; without one: nothing, 0, NULL
// (reported for the texts) or 7000.
void RefTranslatorSetLang(uint16_t languageId);
uint16_t RefTranslatorGetLang();
// In the localisation's language.
char* RefTranslatorGetString(qal_resid_t id);
char* RefTranslatorGetStringLcid(qal_resid_t id, uint32_t lcid);
uint32_t RefTranslatorGetSerializedLog(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                       uintptr_t a6, const STranslatorExParams* list);
char* RefTranslatorGetHeader(uint32_t a, uint32_t b);

// One item "name=number" of a comma-separated list; both owned by the list.
struct NameNumber
{
    int32_t value; // atoi of the text after '=', 0 without one
    char* name;
};

// length 0: the whole text and its NUL. NULL for a NULL text, an item that
// runs past the length, or an entry that cannot be made.
struct_list* ParseNameNumberList(const char* text, uint32_t length);
