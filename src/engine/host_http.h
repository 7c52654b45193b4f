// Host callbacks of the cloud upload (2300) and of the HTTP client (2820,
// 2821). They take the context's proxy settings under its settings lock, and
// only while the proxy is enabled; without a context the upload answers 8000
// and a request goes direct.
#pragma once

#include "engine/host_dispatch.h"

#include <cstdint>

// Words 1-8 are the Kesmar upload's port, URL, part block, part count, reply
// buffer, reply size, received place and kmc_valid flag; the upload speaks TLS
// when the URL's scheme is https. The service "fl" goes to the application's
// service upload instead. The upload's result goes through *result; the
// answer is 0.
uint32_t HostUpload(const char* service, HostWord port, const char* url, HostWord parts, HostWord count,
                    HostWord reply, HostWord replySize, HostWord received, HostWord addValid, uint32_t* result,
                    uint32_t final);
// A POST of the body (w3, length w4) to host:port "/" into the reply buffer
// (w5, size w6); *out receives the bytes stored. `timeout` is in seconds.
uint32_t HostHttpRequest(const char* host, uint32_t port, const uint8_t* body, uint32_t length, uint8_t* reply,
                         uint32_t size, uint32_t* out, uint32_t timeout);
uint32_t HostHttpRequestMode6(const char* host, uint32_t port, const uint8_t* body, uint32_t length,
                              uint8_t* reply, uint32_t size, uint32_t* out);
