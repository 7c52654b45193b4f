// Debian's tinyproxy on 127.0.0.1 and a free port, in the foreground,
// optionally demanding Basic authentication; CONNECT goes to any port.
#pragma once

#include "support/peer_process.h"

#include <string>

class TinyproxyPeer
{
public:
    // Empty user: no authentication.
    explicit TinyproxyPeer(const std::string& user = "", const std::string& password = "")
        : folder_("tinyproxy")
    {
        port_ = FreeLoopbackPort();
        std::string conf;
        conf += "Port " + std::to_string(port_) + "\nListen 127.0.0.1\nTimeout 10\nMaxClients 50\n";
        conf += "LogLevel Info\nPidFile \"" + (folder_ / "tinyproxy.pid") + "\"\nAllow 127.0.0.1\n";
        if (!user.empty())
            conf += "BasicAuth " + user + " " + password + "\n";
        WriteTextFile(folder_ / "tinyproxy.conf", conf);
        started_ = process_.Start({"/usr/bin/tinyproxy", "-d", "-c", folder_ / "tinyproxy.conf"},
                                  folder_ / "tinyproxy.log", port_);
        EXPECT_TRUE(started_) << process_.Log();
    }

    bool started() const { return started_; }
    uint16_t port() const { return port_; }
    std::string Log() const { return process_.Log(); }

private:
    PeerFolder folder_;
    PeerProcess process_;
    uint16_t port_ = 0;
    bool started_ = false;
};
