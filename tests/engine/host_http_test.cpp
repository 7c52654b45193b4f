/*
 * Sends posts and form uploads through HostDispatch by numeric callback id and checks both ends:
 * the codes and reply the caller gets, and the bytes and connections a scripted loopback server
 * saw. Pointers travel as plain words, so each call is a flat list of EngineWord values. Proxy
 * settings and the upload callback are kept in an EngineContext, which takes part only while an
 * EngineCurrentScope holds it. The upload test also changes the global application slots and puts
 * them back.
 */
#include "engine/engine_api.h"
#include "engine/engine_context.h"
#include "engine/host_dispatch.h"
#include "http/kesmar.h"
#include "support/peer_process.h"
#include "support/script_server.h"
#include "test_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using S = ScriptServer;

EngineWord Wd(const void* p)
{
    return reinterpret_cast<EngineWord>(p);
}

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

void SetProxy(EngineContext* context, const char* host, uint32_t port, uint8_t enabled)
{
    strcpy(context->options.proxyHost, host);
    context->options.proxyPort = port;
    strcpy(context->options.proxyUser, "pu");
    strcpy(context->options.proxyPassword, "pp");
    context->options.proxyEnabled = enabled;
}

TEST(HostHttp, RequestCallbacksPostTheBody)
{
    for (EngineWord id : {EngineWord{2821}, EngineWord{2820}}) {
        SCOPED_TRACE(id);
        ScriptServer server({{S::ReadUntil("abc"), S::Send(kOk)}});
        uint8_t reply[8] = {};
        uint32_t out = 0;
        const char body[] = "abc";
        // Id 2821 takes one trailing word more than 2820, here 2. The request sent and the reply
        // read back must be the same for both.
        uint32_t rc = id == 2821 ? HostDispatch(id, Wd("127.0.0.1"), EngineWord{server.port()}, Wd(body),
                                                EngineWord{3}, Wd(reply), EngineWord{sizeof reply}, Wd(&out),
                                                EngineWord{2})
                                 : HostDispatch(id, Wd("127.0.0.1"), EngineWord{server.port()}, Wd(body),
                                                EngineWord{3}, Wd(reply), EngineWord{sizeof reply}, Wd(&out));
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(out, 2u);
        EXPECT_EQ(std::string(reply, reply + out), "ok");
        EXPECT_EQ(server.Received()[0], "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                            "\r\nContent-Length: 3\r\nConnection: Keep-Alive\r\n\r\nabc");
    }
}

TEST(HostHttp, TheContextsProxyOnlyWhileEnabled)
{
    TestContext context;
    ASSERT_NE(context.get(), nullptr);
    EngineCurrentScope scope(context.get());
    ScriptServer proxy({{S::ReadHead(), S::Send(kOk)}});
    // The disabled pass comes first and must leave the proxy's single script unused. The one proxy
    // connection counted after the loop then belongs to the enabled pass.
    for (uint8_t enabled : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(enabled);
        ScriptServer server({{S::ReadHead(), S::Send(kOk)}});
        SetProxy(context.get(), "127.0.0.1", proxy.port(), enabled);
        uint8_t reply[8];
        uint32_t out = 0;
        EXPECT_EQ(HostDispatch(EngineWord{2821}, Wd("127.0.0.1"), EngineWord{server.port()}, Wd(nullptr),
                               EngineWord{0}, Wd(reply), EngineWord{sizeof reply}, Wd(&out), EngineWord{2}),
                  0u);
        EXPECT_EQ(server.Connections(), enabled ? 0u : 1u);
    }
    ASSERT_EQ(proxy.Connections(), 1u);
    // A request to a proxy carries the absolute URL in its first line, where a direct post has
    // only the path.
    EXPECT_EQ(proxy.Received()[0].rfind("POST http://127.0.0.1:", 0), 0u);
}

struct UploadRecord
{
    // 99 is none of the results or kinds expected below, so a callback that never ran is noticed.
    uint32_t result = 99;
    uint32_t kind = 99;
    int calls = 0;
};
UploadRecord g_upload;

void RecordUpload(uint32_t result, uint32_t kind)
{
    // The old count is read before the assignment replaces the record, so calls adds up until
    // g_upload is reset.
    g_upload = {result, kind, g_upload.calls + 1};
}

uintptr_t g_serviceWords[7];
uint32_t ServiceUpload(uintptr_t w3, uintptr_t w4, uintptr_t w5, uintptr_t w6, uintptr_t w7, uintptr_t w8,
                       uint32_t final)
{
    uintptr_t words[7] = {w3, w4, w5, w6, w7, w8, final};
    memcpy(g_serviceWords, words, sizeof words);
    // A value of its own, so that a result of 42 can be traced to this function.
    return 42;
}

uint32_t Upload(const char* service, uint32_t port, KesmarPart* part, uint32_t* result, uint32_t final)
{
    // The words from the part to the last zero length reach a service function as w3 to w8, so the
    // part count of 1 is its w4.
    return HostDispatch(EngineWord{2300}, Wd(service), EngineWord{port}, Wd("/kms"), Wd(part), EngineWord{1},
                        Wd(nullptr), EngineWord{0}, Wd(nullptr), EngineWord{0}, Wd(result), EngineWord{final});
}

TEST(HostHttp, UploadCallback)
{
    uint32_t result = 7;
    // With no context current the call returns 8000 and does not write the result, which keeps its
    // 7.
    EXPECT_EQ(Upload("h", 1, nullptr, &result, 0), 8000u);
    EXPECT_EQ(result, 7u);

    TestContext context;
    ASSERT_NE(context.get(), nullptr);
    EngineCurrentScope scope(context.get());
    SetEngineUploadCallback(context.get(), RecordUpload);
    // The slots are global and outlive this test. Only EXPECT checks stand between here and the
    // restore, so a failed check cannot return early and leave ServiceUpload installed.
    EngineApplicationSlotTable saved = EngineApplicationSlots;
    g_upload = {};

    // The return value says only that the call was handled; the outcome goes to the result word,
    // 11 before the slot is filled.
    EXPECT_EQ(Upload("FL", 1, nullptr, &result, 1), 0u);
    EXPECT_EQ(result, 11u);
    EXPECT_EQ(g_upload.kind, 2u);
    EngineApplicationSlots.serviceUpload = ServiceUpload;
    EXPECT_EQ(Upload("fl", 1, nullptr, &result, 0), 0u);
    EXPECT_EQ(result, 42u);
    EXPECT_EQ(g_serviceWords[1], uintptr_t{1}); // words 3 to 8: the block, then its count
    EXPECT_EQ(g_serviceWords[6], uintptr_t{0});
    // Still the one call made for "FL": an upload answered by the slot function is not reported to
    // the callback.
    EXPECT_EQ(g_upload.calls, 1);
    EngineApplicationSlots = saved;

    // Through a proxy that refuses, then direct.
    ScriptServer server({{S::ReadHead(), S::Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), S::ReadHead(),
                          S::ReadUntil("--\r\n"), S::Send(kOk)}});
    // The server's script holds two exchanges, an empty 200 and then the form up to its closing
    // boundary. A connection count of 1 at the end shows that both ran over the same connection.
    SetProxy(context.get(), "127.0.0.1", FreeLoopbackPort(), 1);
    KesmarPart part = {};
    part.recordSize = sizeof part;
    part.kind = kKesmarText;
    part.name = "n";
    part.text.value = "v";
    EXPECT_EQ(Upload("127.0.0.1", server.port(), &part, &result, 0), 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(g_upload.result, 0u);
    EXPECT_EQ(g_upload.kind, 1u);
    EXPECT_EQ(server.Connections(), 1u);
}

} // namespace
