// The host side of the core module's resident scanning service: start and
// stop it, hand it settings and requests, list and act on its entries, and
// one worker thread per context that wakes the service at intervals or when
// told to.
//
// Operations need an active service (a context with flag 0x2) and answer
// 0 or -1 with the last error: 2001 inactive or no context, 10 bad argument,
// 9 already active, 2 out of memory, 7015 no module lock, 3101 no core
// module, 5001 an exception left a module call, else {engine class, module
// result}. Every call into the service runs with the context current, under
// the context's module lock (made by the first start, kept until the
// context is destroyed), with a reference on the core state.
#pragma once

#include "engine/engine_context.h"

#include <cstdint>

struct QalEventArray;
struct QalThread;
struct _qal_filename_attrs_t_;

#pragma pack(push, 1)
// Handed to the core module with the settings.
struct ScannerRequest
{
    uint8_t one;
    uint8_t zero[8];
    uint16_t text[2049];
    uint16_t name[81];
    uint32_t switch1;
    uint32_t switch2;
};

struct ScannerListEntry
{
    char name[81];
    uint16_t text[261];
    uint8_t flag;
    uint32_t state;
};
#pragma pack(pop)
static_assert(sizeof(ScannerRequest) == 4277);
static_assert(sizeof(ScannerListEntry) == 608);

// A submitted value: length bytes at value.
struct ScannerParameter
{
    uint32_t tag;
    uint32_t length;
    const void* value;
};

enum ScannerEvent : int32_t
{
    SCANNER_EVENT_STOP = 0,
    SCANNER_EVENT_SETTINGS = 1,
    SCANNER_EVENT_WAKE = 2,
    SCANNER_EVENT_FINAL = 3,
};

struct ScannerWorker
{
    QalEventArray* events;
    uint8_t switch1;
    uint8_t switch2;
    uint8_t switch3;
    uint32_t mode;
    QalThread* thread;
    EngineContext* context;
};

// Test seam: the worker's wait for any of its events, the event's number or
// -1 on time-out (a negative time-out waits without limit).
using ScannerWaitHookFn = int (*)(QalEventArray* events, int32_t timeoutMs);
extern ScannerWaitHookFn ScannerWaitHook;

void ScannerSettingsInit(ScannerSettings* settings);

int ScannerApiStart(EngineContext* context);
void ScannerApiStartWorker(EngineContext* context);
int ScannerApiStop(EngineContext* context);
int ScannerApiSetSettings(EngineContext* context, const ScannerSettings* settings);
int ScannerApiSubmit(EngineContext* context, uint32_t a, const char* path,
                     const _qal_filename_attrs_t_* attrs, const char* path2, uint32_t c, uint32_t d,
                     const char* path3);
// *count: in the capacity, out the entries filled.
int ScannerApiList(EngineContext* context, ScannerListEntry* entries, uint32_t* count);
// 1 when the service lists no entry or cannot be asked.
int ScannerApiListEmpty(EngineContext* context);
int ScannerApiApply(EngineContext* context, const ScannerListEntry* entries, uint32_t count);
int ScannerApiCall11016(EngineContext* context, uint32_t a);
int ScannerApiCall11009(EngineContext* context);
int ScannerApiCall11017(EngineContext* context, uint32_t a, uint32_t b);
// The module's result; 7015 without a context or module lock.
uint32_t ScannerApiRequest(EngineContext* context, const void* request);
// 0 when inactive.
uint32_t ScannerApiMode(EngineContext* context);
int ScannerApiWake(EngineContext* context);
int ScannerApiFinal(EngineContext* context);

// The context's module lock, NULL before the service first started.
QalMutex* ScannerModuleLock(EngineContext* context);

// The worker: its event array is made before its thread starts.
int ScannerWorkerStart(ScannerWorker* worker);
void ScannerWorkerStop(ScannerWorker* worker);
void ScannerWorkerSettingsChanged(ScannerWorker* worker);
void ScannerWorkerWake(ScannerWorker* worker);
// Without an event array the context's worker callback runs at once.
void ScannerWorkerFinal(ScannerWorker* worker);
// Makes the event array and applies the settings; 1 when the array exists.
int ScannerWorkerPrepare(ScannerWorker* worker);
void ScannerWorkerNotify(ScannerWorker* worker, uint32_t kind);
