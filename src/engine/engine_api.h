// The engine host's operations that the product runtime calls, and the
// application slots through which the host asks the runtime for its data.
// Results are engine result codes.
#pragma once

#include "base/str16.h"
#include "qal/qal_error.h"

#include <cstdint>

// The host's per-module context; callers only hold pointers to it.
struct EngineContext;

// Extra parameters of the translation calls: (key, value) pairs ended by
// (0, 0).
struct STranslatorExParams
{
    uint32_t key;
    uint32_t value;
};

constexpr uint32_t kEngineOk = 0;
constexpr uint32_t kEngineNotServed = 7000;
constexpr uint32_t kEngineModuleNotLoaded = 7001;
constexpr uint32_t kEngineOutOfMemory = 7002;
constexpr uint32_t kEngineBadArguments = 7010;
constexpr uint32_t kEngineLoaderCannotProvide = 7015;
constexpr uint32_t kEngineNoModuleHandle = 3101;
constexpr uint32_t kEngineNoContext = 8000;
constexpr uint32_t kEngineBufferTooSmall = 18002;
constexpr uint32_t kEngineDefaultAppType = 4;

constexpr uint32_t kEngineModuleTranslator = 18;
constexpr uint32_t kEngineModuleOsSupport = 30;
constexpr uint32_t kEngineModuleConfig = 31;
constexpr uint32_t kEngineModuleConfig2 = 38;

uint32_t EngineOpenModule(uint32_t moduleId, EngineContext** out, const char* moduleDirectory);
void EngineCloseModule(EngineContext* context);
// 0 when everything loaded, -1 on failure.
int EngineReloadModules(EngineContext* context);

uint32_t TranslatorSetLang(EngineContext* context, uint16_t languageId);
uint32_t TranslatorGetLang(EngineContext* context, uint16_t* out);
uint32_t TranslatorGetStringLang(EngineContext* context, qal_resid_t id, uint32_t lcid, uint32_t one,
                                 qstd::basic_string<unsigned short>* out);
uint32_t TranslatorDisklogAlloc(EngineContext* context, uint32_t type, const void* record, uint32_t length,
                                uint32_t flag, void* buffer, uint32_t size, STranslatorExParams* list);
uint32_t TranslatorGetHeader(EngineContext* context, uint32_t a, uint32_t b, uint16_t* buffer, uint32_t* size,
                             STranslatorExParams* list);
uint32_t TranslatorGetSerializedLog(EngineContext* context, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                    uintptr_t a4, uintptr_t a5, uintptr_t a6, STranslatorExParams* list);

// packed: patch << 16 | minor << 8 | major.
uint32_t OsketIsOsSupported(EngineContext* context, uint32_t packedVersion, uint32_t* supported);

uint32_t ConfengCall21500(EngineContext* context, uint32_t moduleId, const void* record);
uint32_t ConfengRpc(EngineContext* context, uint32_t moduleId, void* record);
uint32_t ConfengCall21506(EngineContext* context, uint32_t moduleId, void* record1, void* record2);
uint32_t ConfengCall21507(EngineContext* context, uint32_t moduleId, void* record1, void* record2);
uint32_t ConfengCall21516(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b);
uint32_t ConfengCall21514(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t ConfengCall21518(EngineContext* context, uint32_t moduleId, uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t ConfengCall21517(EngineContext* context, uint32_t moduleId);

class CBuffer;

// The application's functions, all empty at start; program start-up fills
// the first seven, an embedding application may fill the others, before it
// creates engine contexts. The host answers 7000 for a request whose slot is
// empty (the application type is then 4). Words are passed through as the
// module gave them.
struct EngineApplicationSlotTable
{
    uint32_t (*dataPath)(char* buffer, uint32_t size);
    uint32_t (*productName)(char* buffer, uint32_t size);
    uint32_t (*packageName)(char* buffer, uint32_t size);
    uint32_t (*appType)();
    // The program version words and name.
    void (*osVersion)(uint32_t* major, uint32_t* minor, uint32_t* patch, char* text, uint32_t size);
    uint32_t (*osketAvailable)();
    uint32_t (*moduleSelection)(EngineContext* context);

    uint32_t (*serviceUpload)(uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t w6, uintptr_t w7,
                              uintptr_t w8, uint32_t final);
    uint32_t (*workerGate)();
    void (*moduleRecordSink)(const void* record, uint32_t size);
    void (*moduleTextSink)(uint32_t first, const char* text);
    void (*messageSink)(uint32_t coreValue, uint32_t first, const char* text);
    uint32_t (*checkWithCoreValue)(uint32_t coreValue, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e);
    uint32_t (*check)(uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f);
    uint32_t (*function2020)(uintptr_t zero, uintptr_t a, uintptr_t b);
    void (*notification)();
    uint32_t (*systemValue)();
    uint32_t (*systemFlag)();
    const uint16_t* (*extraText)();
    // name and data are malloc'd; the host frees them.
    uint32_t (*extraData)(uint16_t** name, void** data, uint32_t* length);
    // 7009 with *needed set when size is too small.
    uint32_t (*text2932)(char* buffer, uint32_t size, uint32_t* needed);
    uint32_t (*function2934)(uintptr_t a, uintptr_t b, uintptr_t c);
    uint32_t (*function1700)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1701)(uintptr_t, uintptr_t);
    uint32_t (*function1702)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1703)(uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1710)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1722)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1723)(uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1724)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1741)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1742)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uint32_t (*function1822)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    // Called after a successful translator call 18002 with (b, p, value).
    uint32_t (*translatorFunction)(uintptr_t b, uint32_t* p, uint32_t value);
    // Appends UTF-16 strings to list.
    uint32_t (*dataDirectoryList)(const char* dataDirectory, uint32_t word, CBuffer* list);
    uint32_t (*dataDirectoryString)(const char* dataDirectory, uint32_t word,
                                    qstd::basic_string<unsigned short>* string);
};

extern EngineApplicationSlotTable EngineApplicationSlots;

// The host's requests for the application's data: what the filled slot
// answers, 7000 while the slot is empty.
uint32_t EngineAppDataPath(char* buffer, uint32_t size);
uint32_t EngineAppProductName(char* buffer, uint32_t size);
uint32_t EngineAppPackageName(char* buffer, uint32_t size);
// The type itself; 4 while the slot is empty.
uint32_t EngineAppType();
// 0 with the version in the outputs.
uint32_t EngineAppOsVersion(uint32_t* major, uint32_t* minor, uint32_t* patch, char* text, uint32_t size);
uint32_t EngineAppOsketAvailable();
// 0 with the bits of the modules to load in *mask.
uint32_t EngineAppModuleSelection(EngineContext* context, uint32_t* mask);
