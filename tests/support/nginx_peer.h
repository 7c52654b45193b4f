// Debian's nginx on 127.0.0.1 and a free port, plain or TLS with a
// certificate of the test set ("server": localhost, 127.0.0.1, ::1), and
// optionally on [::1] at the same port and beside it a plain port of its own.
// The caller gives the body of the server block (locations, returns), where
// "@PORT@" and "@PLAIN_PORT@" stand for the two ports; the document root is
// the peer's folder "root", where the test puts its files (Put, PutSized).
// nginx answers static files itself with ETag, Last-Modified, 304, 206 and
// 416.
#pragma once

#include "support/peer_process.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

class NginxPeer
{
public:
    struct Options
    {
        bool tls = false;
        std::string serverBlock;
        std::string certificate = "server"; // of the test set
        std::string protocols = "TLSv1.2 TLSv1.3";
        bool ipv6 = false;        // also on [::1] when the host has it
        bool plainBeside = false; // a plain listener on plainPort() as well
        std::string httpBlock;    // more of the http block (log_format ...)
    };

    explicit NginxPeer(const Options& options) : folder_("nginx")
    {
        port_ = FreeLoopbackPort();
        if (options.plainBeside)
            while ((plainPort_ = FreeLoopbackPort()) == port_) {
            }
        ipv6_ = options.ipv6 && Ipv6LoopbackPresent();
        std::filesystem::create_directories(folder_ / "root");
        std::string conf;
        conf += "daemon off;\nmaster_process off;\nworker_processes 1;\n";
        conf += "error_log " + (folder_ / "error.log") + " info;\n";
        conf += "pid " + (folder_ / "nginx.pid") + ";\n";
        conf += "events { worker_connections 256; }\n";
        conf += "http {\n  access_log off;\n  default_type application/octet-stream;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("  ") + temp + "_temp_path " + (folder_ / temp) + ";\n";
        conf += "  keepalive_requests 100000;\n";
        conf += options.httpBlock + "\n";
        std::string tls = options.tls ? " ssl" : "";
        conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + tls + ";\n";
        if (ipv6_)
            conf += "    listen [::1]:" + std::to_string(port_) + tls + ";\n";
        if (plainPort_ != 0)
            conf += "    listen 127.0.0.1:" + std::to_string(plainPort_) + ";\n";
        if (plainPort_ != 0 && ipv6_)
            conf += "    listen [::1]:" + std::to_string(plainPort_) + ";\n";
        conf += "    server_name localhost;\n    root " + (folder_ / "root") + ";\n";
        if (options.tls) {
            conf += "    ssl_certificate " + TestCertPathOf(options.certificate + ".pem") + ";\n";
            conf += "    ssl_certificate_key " + TestCertPathOf(options.certificate + ".key") + ";\n";
            conf += "    ssl_protocols " + options.protocols + ";\n";
        }
        conf += Substituted(options.serverBlock);
        conf += "\n  }\n}\n";
        WriteTextFile(folder_ / "nginx.conf", conf);
        // By its path: /usr/sbin is not on a normal user's PATH.
        started_ = process_.Start({"/usr/sbin/nginx", "-p", folder_.path(), "-c", folder_ / "nginx.conf",
                                   "-e", folder_ / "error.log"},
                                  folder_ / "stdout.log", port_);
        EXPECT_TRUE(started_) << ReadTextFile(folder_ / "error.log") << process_.Log();
    }

    bool started() const { return started_; }
    uint16_t port() const { return port_; }
    uint16_t plainPort() const { return plainPort_; }
    bool ipv6() const { return ipv6_; }
    std::string Root(const std::string& name = "") const { return folder_ / ("root/" + name); }
    std::string Folder(const std::string& name) const { return folder_ / name; }

    // A file of the document root, its folders made.
    void Put(const std::string& name, const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(Root(name)).parent_path());
        WriteTextFile(Root(name), bytes);
    }
    // A file of size bytes, each byte its offset's low byte mixed with the
    // offset's upper bytes, so that a misplaced range shows; made in 1 MiB
    // writes, never held whole.
    void PutSized(const std::string& name, uint64_t size) const
    {
        std::filesystem::create_directories(std::filesystem::path(Root(name)).parent_path());
        std::ofstream out(Root(name), std::ios::binary | std::ios::trunc);
        std::string block(1 << 20, '\0');
        for (uint64_t at = 0; at < size; at += block.size()) {
            uint64_t n = std::min<uint64_t>(block.size(), size - at);
            for (uint64_t i = 0; i < n; ++i)
                block[i] = static_cast<char>(SizedByte(at + i));
            out.write(block.data(), static_cast<std::streamsize>(n));
        }
    }
    static uint8_t SizedByte(uint64_t offset)
    {
        return static_cast<uint8_t>(offset ^ (offset >> 8) ^ (offset >> 16));
    }

private:
    static std::string TestCertPathOf(const std::string& name)
    {
        return std::string(PELKS_TEST_CERT_DIR) + "/" + name;
    }

    std::string Substituted(std::string text) const
    {
        for (const auto& [mark, value] : {std::pair<std::string, uint16_t>{"@PORT@", port_},
                                          std::pair<std::string, uint16_t>{"@PLAIN_PORT@", plainPort_}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), std::to_string(value));
        return text;
    }

    PeerFolder folder_;
    PeerProcess process_;
    uint16_t port_ = 0;
    uint16_t plainPort_ = 0;
    bool ipv6_ = false;
    bool started_ = false;
};

// A line of an htpasswd file for nginx's auth_basic.
inline std::string HtpasswdLine(const std::string& user, const std::string& password)
{
    return user + ":{PLAIN}" + password + "\n";
}
