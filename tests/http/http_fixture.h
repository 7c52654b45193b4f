// Helpers of the client tests: one-call requests into a string.
#pragma once

#include "http/http_client.h"
#include "http/http_result.h"
#include "qal/qal_ssl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Wraps HttpRequest for the client tests. A ClientCall describes the request, and Request runs it
// with a receive buffer of its own and returns the result code and the received bytes as an
// HttpOutcome. TrustTestCa sets the test CA file for its own lifetime, and RecordingVerify counts
// its calls in a VerifyRecord and returns the answer stored there.
struct HttpOutcome
{
    uint32_t rc;
    std::string body;
};

struct ClientCall
{
    uint32_t method = 0;
    const char* host = "127.0.0.1";
    uint32_t port = 0;
    const char* path = "/";
    uint8_t tls = 0;
    const char* proxyHost = nullptr;
    uint32_t proxyPort = 0;
    HttpCredentials credentials = {};
    const char* query = nullptr;
    std::string body;
    const char* contentType = nullptr;
    const HttpVerifyPair* verify = nullptr;
    uint32_t bufferSize = 1 << 20;
    uint8_t tryEachAddress = 0;
    uint32_t timeoutSeconds = 5;
};

inline HttpOutcome Request(const ClientCall& req)
{
    // These records borrow their pointers from req, which has to stay alive until HttpRequest
    // returns.
    HttpServerInfo server = {req.host,      req.port, req.path,          req.proxyHost,
                             req.proxyPort, req.tls,  req.tryEachAddress};
    std::vector<uint8_t> buffer(req.bufferSize);
    HttpCallData call = {static_cast<uint32_t>(req.body.size()),
                         req.body.empty() ? nullptr : reinterpret_cast<const uint8_t*>(req.body.data()),
                         req.query,
                         req.contentType,
                         req.bufferSize,
                         buffer.data()};
    uint32_t rc = HttpRequest(req.method, &server, &req.credentials, &call, nullptr, req.timeoutSeconds,
                              nullptr, req.verify);
    // The buffer keeps its full size, so only its first call.received bytes are the body.
    return {rc, std::string(buffer.begin(), buffer.begin() + call.received)};
}

// Trusts the test CA for the sessions of one test.
class TrustTestCa
{
public:
    TrustTestCa() { QalSslSetCaFile((std::string(PELKS_TEST_CERT_DIR) + "/ca.pem").c_str()); }
    // Clears the setting so that the next test does not inherit it.
    ~TrustTestCa() { QalSslSetCaFile(nullptr); }
};

struct VerifyRecord
{
    int answer = 0;
    int calls = 0;
};

// The argument registered with this callback must point to a VerifyRecord.
inline int RecordingVerify(const uint8_t*, uint32_t, void* argument, uint32_t*)
{
    auto* record = static_cast<VerifyRecord*>(argument);
    ++record->calls;
    return record->answer;
}
