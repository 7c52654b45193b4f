// The updater's downloader beside the curl program, both against one Debian
// nginx on loopback started here (plain, and TLS with a certificate made by
// the openssl tool for this run): a 1 GiB file (made sparse at run time and
// read once beforehand) over HTTP and over HTTPS, and 2,000 downloads of
// 8 KiB on one keep-alive connection, a HEAD probe and a GET each, beside one
// curl run making the same HEAD and GET pairs. Each round times ours and curl
// back to back; bodies go to /dev/null on both sides.
#include "loopback_nginx.h"
#include "peer_ratio.h"
#include "qal/qal_ssl.h"
#include "updater/downloader.h"
#include "updater/update_profile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr uint64_t kBig = 1ull << 30;
constexpr uint64_t kSmall = 8192;
constexpr int kSmallDownloads = 2000;

LoopbackNginx g_server;

bool StartServer()
{
    if (!g_server.Start("bench-updater-download", true))
        return false;
    std::string root = g_server.root();
    int big = open((root + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool sized = big >= 0 && ftruncate(big, static_cast<off_t>(kBig)) == 0;
    if (big >= 0)
        close(big);
    if (!sized)
        return false;
    // Read once, so that neither side pays for filling the page cache.
    if (system(("cat " + root + "/big.bin > /dev/null").c_str()) != 0)
        return false;
    std::ofstream(root + "/small.bin", std::ios::binary) << std::string(kSmall, 's');
    return true;
}

UpdateProfile& Profile()
{
    static UpdateProfile profile = [] {
        UpdateProfile p;
        memset(&p, 0, sizeof p);
        p.size = sizeof p;
        snprintf(p.dataDirectory, sizeof p.dataDirectory, "%s", g_server.folder().c_str());
        return p;
    }();
    return profile;
}

Downloader& TheDownloader()
{
    static Downloader downloader((g_server.folder() + "/cache").c_str());
    return downloader;
}

void BM_Download1GiB(benchmark::State& state)
{
    bool tls = state.range(0) != 0;
    std::string url = g_server.Url(tls, "/big.bin");
    PairedRates(
        state, kBig,
        [&] {
            if (TheDownloader().Download(0, url.c_str(), "/dev/null", &Profile(), 0, 1, 0, 0, nullptr, 0,
                                         nullptr, nullptr) != 0)
                state.SkipWithError("download failed");
            TheDownloader().CloseConnections();
        },
        [&] {
            if (!RunCurl({"-sSf", "--proxy", "", "--cacert", g_server.ca(), "-o", "/dev/null", url}))
                state.SkipWithError("curl failed");
        });
}
BENCHMARK(BM_Download1GiB)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SmallDownloads(benchmark::State& state)
{
    std::string url = g_server.Url(false, "/small.bin");
    std::string config = g_server.folder() + "/pairs.curl";
    {
        std::ofstream out(config);
        for (int i = 0; i < kSmallDownloads; ++i)
            out << "url = \"" << url << "\"\nhead\noutput = \"/dev/null\"\nnext\nurl = \"" << url
                << "\"\noutput = \"/dev/null\"\n"
                << (i + 1 < kSmallDownloads ? "next\n" : "");
    }
    PairedRates(
        state, kSmall * kSmallDownloads,
        [&] {
            for (int i = 0; i < kSmallDownloads; ++i)
                if (TheDownloader().Download(0, url.c_str(), "/dev/null", &Profile(), 0, 1, 0, 0, nullptr, 0,
                                             nullptr, nullptr) != 0) {
                    state.SkipWithError("download failed");
                    break;
                }
            TheDownloader().CloseConnections();
        },
        [&] {
            if (!RunCurl({"-sS", "--proxy", "", "-K", config}))
                state.SkipWithError("curl failed");
        });
}
BENCHMARK(BM_SmallDownloads)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!StartServer()) {
        fprintf(stderr, "nginx did not start\n");
        g_server.Stop();
        return 1;
    }
    QalSslSetCaFile(g_server.ca().c_str());
    int rc = RunWithPeers(argc, argv,
                          {{"1 GiB over HTTP", "BM_Download1GiB/0/iterations:2/manual_time",
                            "BM_Download1GiB/0/iterations:2/manual_time#peer", 0.8},
                           {"1 GiB over HTTPS", "BM_Download1GiB/1/iterations:2/manual_time",
                            "BM_Download1GiB/1/iterations:2/manual_time#peer", 0.7},
                           {"2,000 probes and GETs of 8 KiB", "BM_SmallDownloads/iterations:3/manual_time",
                            "BM_SmallDownloads/iterations:3/manual_time#peer", 0.5}});
    g_server.Stop();
    return rc;
}
