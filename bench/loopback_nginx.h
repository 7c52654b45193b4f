// One Debian nginx on loopback for the benchmarks that time a client beside
// curl: a folder of its own under /tmp, a certificate made by the openssl tool
// for this run (localhost and 127.0.0.1), its files served from root/ over a
// plain and a TLS port, stopped with SIGTERM and its folder removed.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

class LoopbackNginx
{
public:
    std::string folder;
    std::string ca; // the certificate, which is its own CA
    uint16_t plainPort = 0;
    uint16_t tlsPort = 0;

    LoopbackNginx() = default;
    LoopbackNginx(const LoopbackNginx&) = delete;
    LoopbackNginx& operator=(const LoopbackNginx&) = delete;
    ~LoopbackNginx() { Stop(); }

    // The folder (pattern as mkdtemp takes it), its root/ and the
    // certificate; the caller then puts the files to serve into root/.
    bool Prepare(const char* pattern)
    {
        std::string name(pattern);
        if (mkdtemp(name.data()) == nullptr)
            return false;
        folder = name;
        ca = folder + "/cert.pem";
        std::string cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                           folder + "/key.pem -out " + ca + " 2>/dev/null";
        return system(cert.c_str()) == 0 && system(("mkdir -p " + folder + "/root").c_str()) == 0;
    }

    // Starts nginx with httpExtra in its http block and serverExtra in its
    // server block; true once both ports accept.
    bool Start(const std::string& httpExtra = "", const std::string& serverExtra = "")
    {
        plainPort = FreePort();
        do
            tlsPort = FreePort();
        while (tlsPort == plainPort);
        const std::string& f = folder;
        std::string conf = "daemon off;\nmaster_process off;\nerror_log " + f + "/error.log;\npid " + f +
                           "/nginx.pid;\nevents { worker_connections 256; }\nhttp {\n access_log off;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string(" ") + temp + "_temp_path " + f + "/" + temp + ";\n";
        conf += " keepalive_requests 1000000;\n" + httpExtra + " server {\n  listen 127.0.0.1:" +
                std::to_string(plainPort) + ";\n  listen 127.0.0.1:" + std::to_string(tlsPort) +
                " ssl;\n  ssl_certificate " + ca + ";\n  ssl_certificate_key " + f + "/key.pem;\n  root " + f +
                "/root;\n" + serverExtra + " }\n}\n";
        std::ofstream(f + "/nginx.conf") << conf;
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/sbin/nginx", "nginx", "-p", f.c_str(), "-c", (f + "/nginx.conf").c_str(), "-e",
                  (f + "/error.log").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (Accepts(plainPort) && Accepts(tlsPort))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!folder.empty())
            system(("rm -rf " + folder).c_str());
        folder.clear();
    }

    std::string Url(bool tls, const std::string& path) const
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(tls ? tlsPort : plainPort) +
               path;
    }

private:
    // A port that was free a moment ago (nginx binds it next).
    static uint16_t FreePort()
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

    static bool Accepts(uint16_t port)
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

    pid_t pid_ = -1;
};
