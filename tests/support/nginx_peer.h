// Debian's nginx on 127.0.0.1 and a free port, plain or TLS with the test
// CA's "server" certificate (localhost, 127.0.0.1). The caller gives the body
// of the server block (locations, returns); the document root is the peer's
// folder "root", where the test puts its files.
#pragma once

#include "support/peer_process.h"

#include <string>

class NginxPeer
{
public:
    struct Options
    {
        bool tls = false;
        std::string serverBlock;
        std::string certificate = "server"; // of the test set
        std::string protocols = "TLSv1.2 TLSv1.3";
    };

    explicit NginxPeer(const Options& options) : folder_("nginx")
    {
        port_ = FreeLoopbackPort();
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
        conf +=
            "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + (options.tls ? " ssl" : "") + ";\n";
        conf += "    server_name localhost;\n    root " + (folder_ / "root") + ";\n";
        if (options.tls) {
            conf += "    ssl_certificate " + TestCertPathOf(options.certificate + ".pem") + ";\n";
            conf += "    ssl_certificate_key " + TestCertPathOf(options.certificate + ".key") + ";\n";
            conf += "    ssl_protocols " + options.protocols + ";\n";
        }
        conf += options.serverBlock;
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
    std::string Root(const std::string& name = "") const { return folder_ / ("root/" + name); }
    std::string Folder(const std::string& name) const { return folder_ / name; }

private:
    static std::string TestCertPathOf(const std::string& name)
    {
        return std::string(PELKS_TEST_CERT_DIR) + "/" + name;
    }

    PeerFolder folder_;
    PeerProcess process_;
    uint16_t port_ = 0;
    bool started_ = false;
};

// A line of an htpasswd file for nginx's auth_basic.
inline std::string HtpasswdLine(const std::string& user, const std::string& password)
{
    return user + ":{PLAIN}" + password + "\n";
}
