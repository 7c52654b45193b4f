// The HTTP client beside libcurl's easy interface, both against one Debian
// nginx on loopback started here (plain, and TLS with a certificate made by
// the openssl tool for this run; the same CA and the default cipher suite on
// both sides): a 64 MiB GET into a buffer, 10,000 small keep-alive GETs, and
// a 50 MiB Kesmar upload beside a MIME post.
#include "http/http_client.h"
#include "http/http_io.h"
#include "http/kesmar.h"
#include "loopback_nginx.h"
#include "peer_ratio.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 64 << 20 is 67,108,864 bytes. StartPeer writes a file of this size, and both download benchmarks
// compare the received count with it.
constexpr size_t kBig = 64u << 20;
constexpr size_t kUpload = 50u << 20;
constexpr int kSmallGets = 10000;

LoopbackNginx g_peer;

// Starts nginx, then puts the download file into its document root. The result is false when
// either step fails, so a server may already be running then; main therefore calls Stop on that
// path too.
bool StartPeer()
{
    // A client_max_body_size of 0 turns off nginx's limit on request bodies, which would otherwise
    // refuse the 50 MiB uploads. The two-byte body of /small is what the small GET loops check
    // for.
    if (!g_peer.Start(
            "bench-http", true, " client_max_body_size 0;\n",
            "  location = /small { return 200 \"ok\"; }\n  location = /upload { return 200 \"stored\"; }\n"))
        return false;
    std::ofstream big(g_peer.root() + "/big.bin", std::ios::binary);
    std::string block(1 << 20, 'b');
    // 64 MiB in blocks of 1 MiB makes 64 writes, which gives kBig exactly because kBig is a
    // multiple of the block size.
    for (size_t i = 0; i < kBig / block.size(); ++i)
        big << block;
    // A failed open or block write leaves the stream in a failed state, which the conversion turns
    // into false.
    return static_cast<bool>(big);
}

uint16_t PortFor(bool tls)
{
    return g_peer.port(tls);
}

std::vector<uint8_t>& BigBuffer()
{
    // Built once and shared by both clients, with its memory already written before timing starts.
    // The spare byte lets a body that is too long show up: CurlSink would count kBig + 1 and fail
    // the comparison.
    static std::vector<uint8_t> buffer(kBig + 1);
    return buffer;
}

void BM_Get64MiB_Ours(benchmark::State& state)
{
    // The benchmark argument picks the port and scheme: 0 is plain HTTP, 1 is TLS.
    bool tls = state.range(0) != 0;
    std::vector<uint8_t>& buffer = BigBuffer();
    for (auto _ : state) {
        HttpServerInfo server = {
            "127.0.0.1", PortFor(tls), "/big.bin", nullptr, 0, static_cast<uint8_t>(tls), 0};
        HttpCallData call = {
            0, nullptr, nullptr, nullptr, static_cast<uint32_t>(buffer.size()), buffer.data()};
        // A zero result is not enough: the count must match as well, so that a short body is not
        // timed as a full download.
        if (HttpRequest(0, &server, nullptr, &call, nullptr, 30, nullptr, nullptr) != 0 ||
            call.received != kBig)
            state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}

struct CurlSink
{
    uint8_t* data;
    size_t size;
    size_t used;
};

// libcurl passes 1 as the second argument, so n is the byte count. Bytes that do not fit are
// dropped, yet n is returned, because any other value makes libcurl abort the transfer. With 10 of
// 16 bytes used and n = 20, 6 bytes are copied and 20 is returned.
size_t CurlWrite(char* bytes, size_t, size_t n, void* user)
{
    auto* sink = static_cast<CurlSink*>(user);
    size_t take = std::min(n, sink->size - sink->used);
    memcpy(sink->data + sink->used, bytes, take);
    sink->used += take;
    return n;
}

// The handle keeps the sink pointer, so the sink must outlive every transfer made with it. The
// caller owns the handle and must clean it up. The URL may be a local because libcurl copies
// string options.
CURL* NewCurl(bool tls, const std::string& path, CurlSink* sink)
{
    CURL* curl = curl_easy_init();
    std::string url =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(PortFor(tls)) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
    // The server certificate comes from a CA made for this run, so verification needs that CA
    // file. main gives the same file to the other client.
    curl_easy_setopt(curl, CURLOPT_CAINFO, g_peer.ca().c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    return curl;
}

void BM_Get64MiB_Curl(benchmark::State& state)
{
    bool tls = state.range(0) != 0;
    std::vector<uint8_t>& buffer = BigBuffer();
    for (auto _ : state) {
        CurlSink sink = {buffer.data(), buffer.size(), 0};
        // Connections are cached per handle, so a new handle in each iteration puts connecting,
        // and the handshake under TLS, inside the measured time.
        CURL* curl = NewCurl(tls, "/big.bin", &sink);
        if (curl_easy_perform(curl) != CURLE_OK || sink.used != kBig)
            state.SkipWithError("request failed");
        curl_easy_cleanup(curl);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}

// Requests per second, reported as "bytes" so the ratio lines can show them.
void BM_SmallGets_Ours(benchmark::State& state)
{
    for (auto _ : state) {
        // One connection serves all the requests of an iteration, and opening it is part of the
        // measured time.
        CTransportSSL transport;
        if (transport.Connect("127.0.0.1", g_peer.port(), 0, 30) != HTTP_OK) {
            state.SkipWithError("connect failed");
            // This leaves the benchmark loop itself, whereas the break further down leaves just
            // the request loop.
            break;
        }
        SHttpRequest request = HttpEmptyRequest();
        request.method = "GET";
        request.path = "/small";
        request.host = "127.0.0.1";
        request.port = g_peer.port();
        request.connection = "Keep-Alive";
        for (int i = 0; i < kSmallGets; ++i) {
            SHttpReply reply;
            uint8_t body[16];
            uint32_t n = 0;
            // The body is read to its end before the next request goes out. Bytes left on the
            // shared connection would be taken for the start of the next reply.
            if (HttpSendWithBody(&transport, &request, nullptr, 0, &reply) != 0 ||
                HttpReadBodyInto(&transport, &reply, body, sizeof body, &n) != 0 || n != 2) {
                state.SkipWithError("request failed");
                break;
            }
        }
    }
    // Each request counts as one byte, so 50,000 requests per second appear as 50,000 bytes per
    // second, or 0.05 M.
    state.SetBytesProcessed(state.iterations() * kSmallGets);
}

void BM_SmallGets_Curl(benchmark::State& state)
{
    uint8_t body[16];
    for (auto _ : state) {
        CurlSink sink = {body, sizeof body, 0};
        // The handle lives across the inner loop, which lets libcurl reuse its connection, as the
        // transport does in the benchmark above.
        CURL* curl = NewCurl(false, "/small", &sink);
        for (int i = 0; i < kSmallGets; ++i) {
            // The sink adds up what it receives, so without this reset the second reply would
            // bring used to 4 and fail the check.
            sink.used = 0;
            if (curl_easy_perform(curl) != CURLE_OK || sink.used != 2) {
                state.SkipWithError("request failed");
                break;
            }
        }
        curl_easy_cleanup(curl);
    }
    state.SetBytesProcessed(state.iterations() * kSmallGets);
}

std::vector<uint8_t>& UploadData()
{
    // Filled once, on first use and before the timed loop. Both uploads send these same bytes.
    static std::vector<uint8_t> data(kUpload, 'u');
    return data;
}

void BM_Upload50MiB_Kesmar(benchmark::State& state)
{
    std::vector<uint8_t>& data = UploadData();
    for (auto _ : state) {
        // Zeroing the record first leaves the fields not set below at zero. The record holds a
        // pointer to the upload data, which is static and outlives the call.
        KesmarPart part = {};
        // The record states its own size, and that size is looked up by kind, so this argument and
        // the kind set next must agree.
        part.recordSize = KesmarPartSize(kKesmarMemoryFile);
        part.kind = kKesmarMemoryFile;
        part.name = "blob";
        part.memory.data = data.data();
        part.memory.length = static_cast<uint32_t>(data.size());
        part.memory.fileName = "blob.bin";
        uint8_t reply[16];
        uint32_t received = 0;
        if (KesmarUpload("127.0.0.1", g_peer.port(), "/upload", &part, 1, reply, sizeof reply, &received, 0,
                         nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr) != 0)
            state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUpload));
}

void BM_Upload50MiB_CurlMime(benchmark::State& state)
{
    std::vector<uint8_t>& data = UploadData();
    for (auto _ : state) {
        uint8_t reply[16];
        CurlSink sink = {reply, sizeof reply, 0};
        CURL* curl = NewCurl(false, "/upload", &sink);
        curl_mime* mime = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "blob");
        curl_mime_filename(part, "blob.bin");
        curl_mime_type(part, "application/octet-stream");
        // libcurl copies the data into the part, so this side's time includes a 50 MiB copy per
        // iteration.
        curl_mime_data(part, reinterpret_cast<const char*>(data.data()), data.size());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        if (curl_easy_perform(curl) != CURLE_OK)
            state.SkipWithError("upload failed");
        // The handle refers to the mime structure during the transfer, so it may be freed only
        // after curl_easy_perform has returned.
        curl_mime_free(mime);
        curl_easy_cleanup(curl);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUpload));
}

// Arguments and a fixed iteration count become part of the benchmark's name, as in
// BM_Get64MiB_Ours/0/iterations:3. Changing them here means changing the names in main too.
BENCHMARK(BM_Get64MiB_Ours)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get64MiB_Curl)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallGets_Ours)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallGets_Curl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload50MiB_Kesmar)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload50MiB_CurlMime)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A write to a connection the server has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!StartPeer()) {
        std::fprintf(stderr, "bench_http: nginx could not be started\n");
        g_peer.Stop();
        return 1;
    }
    // This has to follow StartPeer, since the certificate files are made for this run.
    QalSslSetCaFile(g_peer.ca().c_str());
    // The pairs are looked up by full benchmark name, with argument and iteration suffixes, and
    // must match the registrations above.
    int rc = RunWithPeers(
        argc, argv,
        {{"64 MiB GET, plain", "BM_Get64MiB_Ours/0/iterations:3", "BM_Get64MiB_Curl/0/iterations:3", 0.8},
         {"64 MiB GET, TLS", "BM_Get64MiB_Ours/1/iterations:3", "BM_Get64MiB_Curl/1/iterations:3", 0.7},
         {"10,000 GETs (M req/s)", "BM_SmallGets_Ours/iterations:1", "BM_SmallGets_Curl/iterations:1", 0.0},
         {"50 MiB upload", "BM_Upload50MiB_Kesmar/iterations:2", "BM_Upload50MiB_CurlMime/iterations:2",
          0.0}});
    g_peer.Stop();
    curl_global_cleanup();
    return rc;
}
