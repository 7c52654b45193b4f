/*
 * Forwards calls for the configuration module to the engine's host operations, in two layers. A
 * RefConfeng method gets the context from Load, packs its arguments into the records the call
 * expects and returns the engine's result code. The free functions hold a reference to the wrapper
 * found in a holder for the length of one call, and return kRefModuleNoHolder when there is none;
 * the overloads without a holder argument pass the process-wide one. Rpc, Call21514 and Call21518
 * on one wrapper run one at a time under its mutex, while the other calls take no lock.
 */
#include "runtime/confeng.h"

#include "base/tu_string.h"
#include "runtime/product_types.h"

namespace {

// The slot behind the overloads that take no holder; the two create functions at the end fill it.
RefModuleHolder g_confengs;

// A held reference to the holder's wrapper, released on scope exit.
class Held
{
public:
    // A null holder and a holder without a wrapper both give an empty Held, which must be tested
    // before -> is used. The cast is unchecked, so the holder has to contain a RefConfeng.
    explicit Held(RefCounter* holder)
        : confeng_(holder != nullptr ? static_cast<RefConfeng*>(holder->Get()) : nullptr)
    {
    }
    ~Held()
    {
        if (confeng_ != nullptr)
            confeng_->Unref();
    }
    // A copy would drop the same reference twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    RefConfeng* operator->() const { return confeng_; }
    explicit operator bool() const { return confeng_ != nullptr; }

private:
    RefConfeng* confeng_;
};

class CallLock
{
public:
    explicit CallLock(QalMutex* mutex) : mutex_(mutex) { QalMutexLock(mutex_); }
    ~CallLock() { QalMutexUnlock(mutex_); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

private:
    QalMutex* mutex_;
};

} // namespace

// The mutex belongs to one wrapper, so calls on two different wrappers do not wait for each other.
RefConfeng::RefConfeng(const char* firstPath, const char* secondPath)
    : RefModule(kEngineModuleConfig2, firstPath, secondPath), callLock_(QalMutexCreate())
{
}

RefConfeng::RefConfeng(EngineContext* handle) : RefModule(handle), callLock_(QalMutexCreate()) {}

RefConfeng::~RefConfeng()
{
    QalMutexDestroy(callLock_);
}

// The identity points at flags and both live on the stack, so they are valid only until the call
// returns. Without a current product record the product pointer is null and the release word
// carries no localization bits.
uint32_t RefConfeng::OpenSession(bool flag)
{
    const ProductTypeInfo* record = CurrentProductInfo;
    ConfengSessionFlags flags{1, flag ? 1u : 0u, {0, 0}};
    ConfengIdentity identity{1,
                             {0, 0},
                             record != nullptr ? record->ce_product : nullptr,
                             kProductVersionWord,
                             kProductReleaseWord | (record != nullptr ? record->localization_version : 0),
                             0,
                             1,
                             &flags};
    return EngineHostOps.confengCall21500(Load(), kEngineModuleConfig2, &identity);
}

uint32_t RefConfeng::CloseSession()
{
    return EngineHostOps.confengCall21517(Load(), kEngineModuleConfig2);
}

// The caller gets a duplicate of the module's answer. On any result but kEngineOk, *reply keeps
// its old value, so initialise it beforehand; on success without an answer it becomes null. A null
// reply discards the answer.
uint32_t RefConfeng::Rpc(const char* request, char** reply, uint32_t options)
{
    // Load runs before the lock is taken, so the mutex covers only the engine call.
    EngineContext* context = Load();
    const char* answer = nullptr;
    ConfengRpcRecord record{2, request, options, 1, &answer};
    uint32_t result;
    {
        CallLock hold(callLock_);
        result = EngineHostOps.confengRpc(context, kEngineModuleConfig2, &record);
    }
    if (result == kEngineOk && reply != nullptr)
        *reply = answer != nullptr ? TuStrDup(answer) : nullptr;
    return result;
}

// The triple takes its arguments in reverse: a=1, b=2, c=3, d=4 give a triple of 3, 2, 1 and a
// pair of 3, 4. When d is 0 the pair's first field is 0 too, and c travels only in the triple.
uint32_t RefConfeng::Call21506(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    ConfengTriple first{1, c, b, a};
    ConfengPair second{1, d != 0 ? c : 0, d};
    return EngineHostOps.confengCall21506(Load(), kEngineModuleConfig2, &first, &second);
}

// Packs its records exactly as Call21506 does; only the engine entry differs.
uint32_t RefConfeng::Call21507(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    ConfengTriple first{1, c, b, a};
    ConfengPair second{1, d != 0 ? c : 0, d};
    return EngineHostOps.confengCall21507(Load(), kEngineModuleConfig2, &first, &second);
}

uint32_t RefConfeng::Call21516(uintptr_t a, uintptr_t b)
{
    return EngineHostOps.confengCall21516(Load(), kEngineModuleConfig2, a, b);
}

// Shares callLock_ with Rpc and Call21518, so a slow remote call delays this one.
uint32_t RefConfeng::Call21514(uintptr_t a, uintptr_t b, uintptr_t c)
{
    EngineContext* context = Load();
    CallLock hold(callLock_);
    return EngineHostOps.confengCall21514(context, kEngineModuleConfig2, a, b, c);
}

uint32_t RefConfeng::Call21518(uintptr_t a, uintptr_t b, uintptr_t c)
{
    EngineContext* context = Load();
    CallLock hold(callLock_);
    return EngineHostOps.confengCall21518(context, kEngineModuleConfig2, a, b, c);
}

uint32_t RefConfengOpenSession(RefCounter* holder, bool flag)
{
    Held confeng(holder);
    return confeng ? confeng->OpenSession(flag) : kRefModuleNoHolder;
}

uint32_t RefConfengOpenSession(bool flag)
{
    return RefConfengOpenSession(RefConfengHolder(), flag);
}

uint32_t RefConfengCloseSession(RefCounter* holder)
{
    Held confeng(holder);
    return confeng ? confeng->CloseSession() : kRefModuleNoHolder;
}

uint32_t RefConfengCloseSession()
{
    return RefConfengCloseSession(RefConfengHolder());
}

uint32_t RefConfengRpc(RefCounter* holder, const char* request, char** reply, uint32_t options)
{
    Held confeng(holder);
    return confeng ? confeng->Rpc(request, reply, options) : kRefModuleNoHolder;
}

uint32_t RefConfengRpc(const char* request, char** reply, uint32_t options)
{
    return RefConfengRpc(RefConfengHolder(), request, reply, options);
}

uint32_t RefConfengCall21506(RefCounter* holder, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    Held confeng(holder);
    return confeng ? confeng->Call21506(a, b, c, d) : kRefModuleNoHolder;
}

uint32_t RefConfengCall21506(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    return RefConfengCall21506(RefConfengHolder(), a, b, c, d);
}

uint32_t RefConfengCall21507(RefCounter* holder, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    Held confeng(holder);
    return confeng ? confeng->Call21507(a, b, c, d) : kRefModuleNoHolder;
}

uint32_t RefConfengCall21507(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    return RefConfengCall21507(RefConfengHolder(), a, b, c, d);
}

uint32_t RefConfengCall21516(RefCounter* holder, uintptr_t a, uintptr_t b)
{
    Held confeng(holder);
    return confeng ? confeng->Call21516(a, b) : kRefModuleNoHolder;
}

uint32_t RefConfengCall21516(uintptr_t a, uintptr_t b)
{
    return RefConfengCall21516(RefConfengHolder(), a, b);
}

uint32_t RefConfengCall21514(RefCounter* holder, uintptr_t a, uintptr_t b, uintptr_t c)
{
    Held confeng(holder);
    return confeng ? confeng->Call21514(a, b, c) : kRefModuleNoHolder;
}

uint32_t RefConfengCall21514(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return RefConfengCall21514(RefConfengHolder(), a, b, c);
}

uint32_t RefConfengCall21518(RefCounter* holder, uintptr_t a, uintptr_t b, uintptr_t c)
{
    Held confeng(holder);
    return confeng ? confeng->Call21518(a, b, c) : kRefModuleNoHolder;
}

uint32_t RefConfengCall21518(uintptr_t a, uintptr_t b, uintptr_t c)
{
    return RefConfengCall21518(RefConfengHolder(), a, b, c);
}

RefCounter* RefConfengHolder()
{
    return g_confengs.Counter();
}

void RefConfengRelease()
{
    g_confengs.Release();
}

void RefConfengReload()
{
    g_confengs.Reload();
}

// Wraps a context that already exists, whereas RefConfengCreate gives the wrapper two paths and
// the module id.
void RefConfengCreateByHandle(EngineContext* handle)
{
    g_confengs.Set(new RefConfeng(handle));
}

void RefConfengCreate(const char* firstPath, const char* secondPath)
{
    g_confengs.Set(new RefConfeng(firstPath, secondPath));
}
