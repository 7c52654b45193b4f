// The updater's downloader beside the curl program, both against one Debian
// nginx on loopback started here (plain, and TLS with a certificate made by
// the openssl tool for this run): a 1 GiB file (made sparse at run time and
// read once beforehand) over HTTP and over HTTPS, and 2,000 downloads of
// 8 KiB on one keep-alive connection, a HEAD probe and a GET each, beside one
// curl run making the same HEAD and GET pairs. Each round times ours and curl
// back to back; bodies go to /dev/null on both sides.
#include "peer_ratio.h"
#include "qal/qal_ssl.h"
#include "updater/downloader.h"
#include "updater/update_profile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint64_t kBig = 1ull << 30;
constexpr uint64_t kSmall = 8192;
constexpr int kSmallDownloads = 2000;

struct Server
{
    std::string folder;
    std::string ca;
    uint16_t plainPort = 0;
    uint16_t tlsPort = 0;
    pid_t pid = -1;
};
Server g_server;

uint16_t UnusedPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

bool Listening(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return up;
}

bool StartServer()
{
    char pattern[] = "/tmp/bench-updater-download-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    Server& s = g_server;
    s.folder = pattern;
    s.ca = s.folder + "/cert.pem";
    std::string cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                       "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                       s.folder + "/key.pem -out " + s.ca + " 2>/dev/null";
    if (system(cert.c_str()) != 0 || system(("mkdir -p " + s.folder + "/root").c_str()) != 0)
        return false;
    int big = open((s.folder + "/root/big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    bool sized = big >= 0 && ftruncate(big, static_cast<off_t>(kBig)) == 0;
    if (big >= 0)
        close(big);
    if (!sized)
        return false;
    // Read once, so that neither side pays for filling the page cache.
    if (system(("cat " + s.folder + "/root/big.bin > /dev/null").c_str()) != 0)
        return false;
    std::ofstream(s.folder + "/root/small.bin", std::ios::binary) << std::string(kSmall, 's');
    s.plainPort = UnusedPort();
    do
        s.tlsPort = UnusedPort();
    while (s.tlsPort == s.plainPort);
    const std::string& f = s.folder;
    std::string conf = "daemon off;\nmaster_process off;\nerror_log " + f + "/error.log;\npid " + f +
                       "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += std::string(" ") + temp + "_temp_path " + f + "/" + temp + ";\n";
    conf += " keepalive_requests 1000000;\n server {\n  listen 127.0.0.1:" + std::to_string(s.plainPort) +
            ";\n  listen 127.0.0.1:" + std::to_string(s.tlsPort) + " ssl;\n  ssl_certificate " + s.ca +
            ";\n  ssl_certificate_key " + f + "/key.pem;\n  root " + f + "/root;\n }\n}\n";
    std::ofstream(f + "/nginx.conf") << conf;
    s.pid = fork();
    if (s.pid == 0) {
        execl("/usr/sbin/nginx", "nginx", "-p", f.c_str(), "-c", (f + "/nginx.conf").c_str(), "-e",
              (f + "/error.log").c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        if (Listening(s.plainPort) && Listening(s.tlsPort))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void StopServer()
{
    if (g_server.pid > 0) {
        kill(g_server.pid, SIGTERM);
        waitpid(g_server.pid, nullptr, 0);
    }
    if (!g_server.folder.empty())
        system(("rm -rf " + g_server.folder).c_str());
}

std::string Url(bool tls, const char* path)
{
    return std::string(tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(tls ? g_server.tlsPort : g_server.plainPort) + path;
}

// The curl program with its arguments, its output dropped; true on success.
bool RunCurl(const std::vector<std::string>& args)
{
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv = {const_cast<char*>("curl")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/usr/bin/curl", argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

UpdateProfile& Profile()
{
    static UpdateProfile profile = [] {
        UpdateProfile p;
        memset(&p, 0, sizeof p);
        p.size = sizeof p;
        snprintf(p.dataDirectory, sizeof p.dataDirectory, "%s", g_server.folder.c_str());
        return p;
    }();
    return profile;
}

Downloader& TheDownloader()
{
    static Downloader downloader((g_server.folder + "/cache").c_str());
    return downloader;
}

void BM_Download1GiB(benchmark::State& state)
{
    bool tls = state.range(0) != 0;
    std::string url = Url(tls, "/big.bin");
    PairedRates(
        state, kBig,
        [&] {
            if (TheDownloader().Download(0, url.c_str(), "/dev/null", &Profile(), 0, 1, 0, 0, nullptr, 0,
                                         nullptr, nullptr) != 0)
                state.SkipWithError("download failed");
            TheDownloader().CloseConnections();
        },
        [&] {
            if (!RunCurl({"-sSf", "--proxy", "", "--cacert", g_server.ca, "-o", "/dev/null", url}))
                state.SkipWithError("curl failed");
        });
}
BENCHMARK(BM_Download1GiB)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SmallDownloads(benchmark::State& state)
{
    std::string url = Url(false, "/small.bin");
    std::string config = g_server.folder + "/pairs.curl";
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
        StopServer();
        return 1;
    }
    QalSslSetCaFile(g_server.ca.c_str());
    int rc = RunWithPeers(argc, argv,
                          {{"1 GiB over HTTP", "BM_Download1GiB/0/iterations:2/manual_time",
                            "BM_Download1GiB/0/iterations:2/manual_time#peer", 0.8},
                           {"1 GiB over HTTPS", "BM_Download1GiB/1/iterations:2/manual_time",
                            "BM_Download1GiB/1/iterations:2/manual_time#peer", 0.7},
                           {"2,000 probes and GETs of 8 KiB", "BM_SmallDownloads/iterations:3/manual_time",
                            "BM_SmallDownloads/iterations:3/manual_time#peer", 0.5}});
    StopServer();
    return rc;
}
