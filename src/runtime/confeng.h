// The configuration module's wrapper and its process-wide holder. Every call
// takes the module's context and passes module id 38; the result is the
// engine's result code (6002 when a free function finds no wrapper).
#pragma once

#include "qal/qal_sync.h"
#include "runtime/ref_module.h"

#include <cstdint>

// What the session-start call passes: the application's identity.
struct ConfengSessionFlags
{
    uint32_t one;
    uint32_t flag;
    uint32_t zero[2];
};

struct ConfengIdentity
{
    uint32_t one;
    uint32_t zero[2];
    const char* ceProduct; // the current record's ce_product
    uint32_t versionWord;
    uint32_t releaseWord; // ORed with the record's localization_version
    uint32_t zero2;
    uint32_t one2;
    const ConfengSessionFlags* flags;
};

// The remote call's record; the module points *reply at its answer.
struct ConfengRpcRecord
{
    uint32_t version; // 2
    const char* request;
    uint32_t options;
    uint32_t one;
    const char** reply;
};

// The two records of calls 21506 and 21507.
struct ConfengTriple
{
    uint32_t one;
    uintptr_t first;
    uintptr_t second;
    uintptr_t third;
};

struct ConfengPair
{
    uint32_t one;
    uintptr_t first;
    uintptr_t second;
};

class RefConfeng : public RefModule
{
public:
    RefConfeng(const char* firstPath, const char* secondPath);
    explicit RefConfeng(EngineContext* handle);
    ~RefConfeng() override;

    uint32_t OpenSession(bool flag);
    uint32_t CloseSession();
    // On 0, *reply is a copy of the answer that the caller frees.
    uint32_t Rpc(const char* request, char** reply, uint32_t options);
    uint32_t Call21506(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
    uint32_t Call21507(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
    uint32_t Call21516(uintptr_t a, uintptr_t b);
    uint32_t Call21514(uintptr_t a, uintptr_t b, uintptr_t c);
    uint32_t Call21518(uintptr_t a, uintptr_t b, uintptr_t c);

private:
    // Serialises the remote calls.
    QalMutex* callLock_;
};

// Each operation on an explicit holder and on the process-wide one.
uint32_t RefConfengOpenSession(RefCounter* holder, bool flag);
uint32_t RefConfengOpenSession(bool flag);
uint32_t RefConfengCloseSession(RefCounter* holder);
uint32_t RefConfengCloseSession();
uint32_t RefConfengRpc(RefCounter* holder, const char* request, char** reply, uint32_t options);
uint32_t RefConfengRpc(const char* request, char** reply, uint32_t options);
uint32_t RefConfengCall21506(RefCounter* holder, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
uint32_t RefConfengCall21506(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
uint32_t RefConfengCall21507(RefCounter* holder, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
uint32_t RefConfengCall21507(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
uint32_t RefConfengCall21516(RefCounter* holder, uintptr_t a, uintptr_t b);
uint32_t RefConfengCall21516(uintptr_t a, uintptr_t b);
uint32_t RefConfengCall21514(RefCounter* holder, uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t RefConfengCall21514(uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t RefConfengCall21518(RefCounter* holder, uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t RefConfengCall21518(uintptr_t a, uintptr_t b, uintptr_t c);

// The process-wide holder's slot (made on first use), and its wrapper.
RefCounter* RefConfengHolder();
void RefConfengRelease();
void RefConfengReload();
void RefConfengCreateByHandle(EngineContext* handle);
void RefConfengCreate(const char* firstPath, const char* secondPath);
