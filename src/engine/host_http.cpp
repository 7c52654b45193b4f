/*
 * Carries a module's uploads and HTTP requests out of the engine. Cloud uploads and plain requests
 * first take a local copy of the current context's proxy options under the settings read lock, so
 * the lock is free again before any network traffic starts. Uploads go to a function the
 * application installed or to KesmarUpload, and the context's uploadResult hook, when set, hears
 * the outcome.
 */
#include "engine/host_http.h"

#include "base/tu_string.h"
#include "engine/engine_abi.h"
#include "engine/engine_api.h"
#include "engine/engine_context.h"
#include "http/http_client.h"
#include "http/kesmar.h"
#include "qal/qal_sync.h"

#include <cstring>

namespace {

// Outcome of an "fl" upload when the application installed no serviceUpload function.
constexpr uint32_t kServiceMissing = 11;
constexpr uint32_t kUploadKindCloud = 1;
constexpr uint32_t kUploadKindService = 2;
constexpr uint32_t kRequestTimeout6 = 6;

struct ProxySettings
{
    char host[64] = {};
    uint32_t port = 0;
    char user[256] = {};
    char password[256] = {};
    bool enabled = false;
};

// The context's proxy, empty when there is no context or it is not enabled.
ProxySettings ProxyOf(EngineContext* context)
{
    ProxySettings proxy;
    if (context == nullptr)
        return proxy;
    if (context->settingsLock != nullptr)
        QalRwLockReadLock(context->settingsLock);
    const EngineOptions& options = context->options;
    proxy.enabled = options.proxyEnabled != 0;
    if (proxy.enabled) {
        // Each copy leaves out the last byte, which stays zero from the initializer: an option
        // filling all 64 host bytes arrives as 63 characters, still terminated.
        memcpy(proxy.host, options.proxyHost, sizeof proxy.host - 1);
        proxy.port = options.proxyPort;
        memcpy(proxy.user, options.proxyUser, sizeof proxy.user - 1);
        memcpy(proxy.password, options.proxyPassword, sizeof proxy.password - 1);
    }
    if (context->settingsLock != nullptr)
        QalRwLockUnlock(context->settingsLock);
    return proxy;
}

uintptr_t U(HostWord w)
{
    return static_cast<uintptr_t>(w);
}

uint32_t U32(HostWord w)
{
    // Keeps the low 32 bits only, so a 64-bit word of 0x100000005 becomes 5.
    return static_cast<uint32_t>(static_cast<uintptr_t>(w));
}

} // namespace

uint32_t HostUpload(const char* service, HostWord port, const char* url, HostWord parts, HostWord count,
                    HostWord reply, HostWord replySize, HostWord received, HostWord addValid, uint32_t* result,
                    uint32_t final)
{
    EngineContext* context = EngineCurrentContext();
    if (context == nullptr)
        return ENGINE_NO_CONTEXT;
    uint32_t outcome;
    // The match ignores case, and a NULL service takes the cloud branch.
    if (service != nullptr && TuStrCaseCmp(service, "fl") == 0) {
        auto fn = EngineApplicationSlots.serviceUpload;
        outcome = fn == nullptr ? kServiceMissing
                                : fn(U(parts), U(count), U(reply), U(replySize), U(received), U(addValid),
                                     final == 1 ? 1 : 0);
        // Service uploads are reported only when final is exactly 1, whereas the cloud branch
        // reports on every call.
        if (final == 1 && context->uploadResult != nullptr)
            context->uploadResult(outcome, kUploadKindService);
    } else {
        ProxySettings proxy = ProxyOf(context);
        uint8_t tls = url != nullptr && TuStrNCaseCmp(url, "https://", 8) == 0 ? 1 : 0;
        auto upload = [&](bool viaProxy) {
            return KesmarUpload(service, U32(port), url, reinterpret_cast<KesmarPart*>(U(parts)), U32(count),
                                reinterpret_cast<uint8_t*>(U(reply)), U32(replySize),
                                reinterpret_cast<uint32_t*>(U(received)), U32(addValid),
                                viaProxy ? proxy.host : nullptr, viaProxy ? proxy.port : 0,
                                viaProxy ? proxy.user : nullptr, viaProxy ? proxy.password : nullptr, tls, nullptr,
                                nullptr);
        };
        bool viaProxy = proxy.enabled && proxy.host[0] != '\0';
        outcome = upload(viaProxy);
        // A failed upload through the proxy is repeated once directly, with the same reply buffer
        // and received place; only the last outcome is reported.
        if (outcome != kKesmarOk && viaProxy)
            outcome = upload(false);
        if (context->uploadResult != nullptr)
            context->uploadResult(outcome, kUploadKindCloud);
    }
    if (result != nullptr)
        *result = outcome;
    // A failed upload still returns ENGINE_OK, so callers must read *result to learn of it.
    return ENGINE_OK;
}

uint32_t HostHttpRequest(const char* host, uint32_t port, const uint8_t* body, uint32_t length, uint8_t* reply,
                         uint32_t size, uint32_t* out, uint32_t timeout)
{
    ProxySettings proxy = ProxyOf(EngineCurrentContext());
    // The server and credential records point into the local proxy copy, which must outlive the
    // call; with the proxy off these are empty strings, not NULL.
    HttpServerInfo server = {host, port, "/", proxy.host, proxy.port, 0, 0};
    HttpCredentials credentials = {nullptr, nullptr, proxy.user, proxy.password, 0};
    HttpCallData call = {length, body, nullptr, nullptr, size, reply};
    uint32_t rc = HttpRequest(1, &server, &credentials, &call, nullptr, timeout, nullptr, nullptr);
    // Written even when the request fails, so rc has to be checked separately.
    if (out != nullptr)
        *out = call.received;
    return rc;
}

uint32_t HostHttpRequestMode6(const char* host, uint32_t port, const uint8_t* body, uint32_t length,
                              uint8_t* reply, uint32_t size, uint32_t* out)
{
    return HostHttpRequest(host, port, body, length, reply, size, out, kRequestTimeout6);
}
