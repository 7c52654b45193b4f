/*
 * Opens an engine context on first demand and shares one wrapper per holder between threads. Load
 * returns a published handle_ without locking; otherwise it makes a single attempt under mutex_,
 * tries two paths and turns a failure into a logged event. A holder keeps its wrapper in a
 * RefCounter that outlives each wrapper, and Get gives out a reference that has to be balanced by
 * Unref. Engine calls go through the EngineHostOps table.
 */
#include "runtime/ref_module.h"

#include "base/abort.h"
#include "runtime/event_log.h"
#include "runtime/mem.h"
#include "runtime/module_name.h"

#include <cstdlib>
#include <cstring>

EngineHostOpsTable EngineHostOps = {
    EngineOpenModule,           EngineCloseModule,       EngineReloadModules,    TranslatorSetLang,
    TranslatorGetLang,          TranslatorGetStringLang, TranslatorDisklogAlloc, TranslatorGetHeader,
    TranslatorGetSerializedLog, OsketIsOsSupported,      ConfengCall21500,       ConfengRpc,
    ConfengCall21506,           ConfengCall21507,        ConfengCall21516,       ConfengCall21514,
    ConfengCall21518,           ConfengCall21517,
};

namespace {

const char kModuleSource[] = "Src/lib/misc/RefModule";

constexpr qal_resid_t kIdNotServed = 0x1510004c;
constexpr qal_resid_t kIdBadArguments = 0x15100079;
constexpr qal_resid_t kIdLoaderCannotProvide = 0x1510000c;
constexpr qal_resid_t kIdModuleNotLoaded = 0x15100092;

char* CopyPath(const char* path)
{
    return path != nullptr ? static_cast<char*>(xmemdup(path, std::strlen(path) + 1)) : nullptr;
}

void ReportOpenFailure(uint32_t result, uint32_t moduleId)
{
    EventLogArgNull none;
    auto report = [&none](qal_resid_t id, const EventLogArgBase& arg) {
        EventLogResource(kSinksEvent, kLogError, id, arg, none, none, none, none, none, none);
    };
    switch (result) {
    case kEngineNotServed:
        report(kIdNotServed, none);
        return;
    case kEngineOutOfMemory:
        report(kEventIdOutOfMemory, none);
        return;
    case kEngineBadArguments:
        report(kIdBadArguments, none);
        return;
    case kEngineLoaderCannotProvide:
        // The reason is the error code current at this moment, so nothing that could change it may
        // run between the failed open and this line.
        report(kIdLoaderCannotProvide, EventLogArgQalError("Reason", static_cast<int>(QalGetErrorCode())));
        return;
    default:
        report(kIdModuleNotLoaded, EventLogArg("Module", ModuleName(moduleId)));
        return;
    }
}

} // namespace

RefModule::RefModule(uint32_t moduleId, const char* firstPath, const char* secondPath)
    : moduleId_(moduleId), firstPath_(CopyPath(firstPath)), secondPath_(CopyPath(secondPath))
{
    if (pthread_mutex_init(&mutex_, nullptr) != 0)
        AbortCheck(kModuleSource, 16);
}

RefModule::RefModule(EngineContext* handle) : moduleId_(kRefModuleByHandleId), handle_(handle)
{
    if (pthread_mutex_init(&mutex_, nullptr) != 0)
        AbortCheck(kModuleSource, 16);
}

RefModule::~RefModule()
{
    // loaded_ is set only by a successful open in Load, so a context passed to the handle
    // constructor is not closed here.
    if (loaded_ != 0)
        EngineHostOps.closeModule(handle_);
    std::free(firstPath_);
    std::free(secondPath_);
    if (pthread_mutex_destroy(&mutex_) != 0)
        AbortCheck(kModuleSource, 34);
}

EngineContext* RefModule::Load()
{
    EngineContext* handle = __atomic_load_n(&handle_, __ATOMIC_ACQUIRE);
    if (handle != nullptr)
        return handle;
    // One attempt only. The events of a failed attempt may come back here
    // on the loading thread (the translator decodes them) while the lock is
    // held; other threads wait for the attempt's result.
    if (__atomic_load_n(&loading_, __ATOMIC_ACQUIRE) != 0 && pthread_equal(loader_, pthread_self()))
        return nullptr;
    if (pthread_mutex_lock(&mutex_) != 0)
        AbortCheck(kModuleSource, 56);
    // loading_ never returns to 0, so it means "attempted", not "in progress". A thread that
    // waited for the lock finds the result in handle_, which is null after a failed attempt.
    if (loading_ != 0) {
        handle = handle_;
        pthread_mutex_unlock(&mutex_);
        return handle;
    }
    loader_ = pthread_self();
    // loader_ is written before this release store, so a thread that sees loading_ set without the
    // lock also reads the right loader_.
    __atomic_store_n(&loading_, 1, __ATOMIC_RELEASE);

    EngineContext* opened = nullptr;
    uint32_t result = EngineHostOps.openModule(moduleId_, &opened, firstPath_);
    // Only "module not loaded" leads to the second path. If that fails too, whatever the cause,
    // the result stays "module not loaded" and the event names the module.
    if (result == kEngineModuleNotLoaded)
        result = EngineHostOps.openModule(moduleId_, &opened, secondPath_) == kEngineOk
                     ? kEngineOk
                     : kEngineModuleNotLoaded;
    if (result == kEngineOk)
        loaded_ = 1;
    else
        ReportOpenFailure(result, moduleId_);
    // Pairs with the acquire load at the top: a thread that gets the pointer without the lock also
    // sees what was written before it.
    __atomic_store_n(&handle_, opened, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&mutex_);
    return opened;
}

void RefModule::Reload()
{
    // Without a context there is nothing to reload, and Reload does not start an open.
    if (__atomic_load_n(&handle_, __ATOMIC_ACQUIRE) == nullptr)
        return;
    if (pthread_mutex_lock(&mutex_) != 0)
        AbortCheck(kModuleSource, 96);
    if (handle_ != nullptr)
        EngineHostOps.reloadModules(handle_);
    pthread_mutex_unlock(&mutex_);
}

RefCounter* RefModuleHolder::Counter()
{
    // call_once lets racing first callers share one counter; the release store lets Existing read
    // it without going through once_.
    std::call_once(once_, [this] { __atomic_store_n(&counter_, new RefCounter(), __ATOMIC_RELEASE); });
    return counter_;
}

RefCounter* RefModuleHolder::Existing()
{
    return __atomic_load_n(&counter_, __ATOMIC_ACQUIRE);
}

void RefModuleHolder::Set(RefModule* module)
{
    Counter()->Set(module);
}

RefModule* RefModuleHolder::Get()
{
    RefCounter* counter = Existing();
    return counter != nullptr ? static_cast<RefModule*>(counter->Get()) : nullptr;
}

void RefModuleHolder::Release()
{
    RefCounter* counter = Existing();
    // The counter itself stays, so a later Set uses the same slot.
    if (counter != nullptr)
        counter->Set(nullptr);
}

void RefModuleHolder::Reload()
{
    RefModule* module = Get();
    if (module == nullptr)
        return;
    module->Reload();
    module->Unref();
}
