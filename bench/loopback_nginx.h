// Debian's nginx on 127.0.0.1 for the benches that set our HTTP code beside
// the curl program: a folder of its own under /tmp ("root" the document
// root), a plain port and optionally a TLS port with a certificate the
// openssl tool makes for the run; and curl run with its output dropped.
#pragma once

#include "support/loopback_port.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class LoopbackNginx
{
public:
    LoopbackNginx() = default;
    LoopbackNginx(const LoopbackNginx&) = delete;
    LoopbackNginx& operator=(const LoopbackNginx&) = delete;
    ~LoopbackNginx() { Stop(); }

    // name: the folder's prefix under /tmp; tls adds a TLS port whose
    // certificate (ca()) names localhost and 127.0.0.1; more goes into the
    // http block and serverMore into the server block (locations, limits).
    bool Start(const std::string& name, bool tls, const std::string& more = "",
               const std::string& serverMore = "")
    {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        folder_ = pattern;
        const std::string& f = folder_;
        if (system(("mkdir -p " + f + "/root").c_str()) != 0)
            return false;
        if (tls) {
            std::string cert =
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                f + "/key.pem -out " + ca() + " 2>/dev/null";
            if (system(cert.c_str()) != 0)
                return false;
        }
        port_ = FreeLoopbackPort();
        if (tls)
            do
                tlsPort_ = FreeLoopbackPort();
            while (tlsPort_ == port_);
        std::string conf = "daemon off;\nmaster_process off;\nerror_log " + f + "/error.log;\npid " + f +
                           "/nginx.pid;\nevents { worker_connections 256; }\nhttp {\n access_log off;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string(" ") + temp + "_temp_path " + f + "/" + temp + ";\n";
        conf += " keepalive_requests 1000000;\n" + more +
                " server {\n  listen 127.0.0.1:" + std::to_string(port_) + ";\n";
        if (tls)
            conf += "  listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl;\n  ssl_certificate " + ca() +
                    ";\n  ssl_certificate_key " + f + "/key.pem;\n";
        conf += "  root " + f + "/root;\n" + serverMore + " }\n}\n";
        std::ofstream(f + "/nginx.conf") << conf;
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/sbin/nginx", "nginx", "-p", f.c_str(), "-c", (f + "/nginx.conf").c_str(), "-e",
                  (f + "/error.log").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (LoopbackPortAccepts(port_) && (!tls || LoopbackPortAccepts(tlsPort_)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Stops nginx and removes its folder.
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!folder_.empty())
            system(("rm -rf " + folder_).c_str());
        folder_.clear();
    }

    const std::string& folder() const { return folder_; }
    std::string root() const { return folder_ + "/root"; }
    std::string ca() const { return folder_ + "/cert.pem"; }
    uint16_t port(bool tls = false) const { return tls ? tlsPort_ : port_; }
    std::string Url(bool tls, const std::string& path) const
    {
        return std::string(tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(tls ? tlsPort_ : port_) + path;
    }

private:
    std::string folder_;
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
    pid_t pid_ = -1;
};

// The curl program with its arguments, its output dropped; true on success.
inline bool RunCurl(const std::vector<std::string>& args)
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
