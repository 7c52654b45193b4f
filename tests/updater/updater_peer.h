// An updater context over a test folder with its profile, beside Debian's
// nginx on loopback, which logs every request; the test gives the server
// block's locations and serves the files.
#pragma once

#include "platform/profile.h"
#include "support/nginx_peer.h"
#include "updater/updater_context.h"

#include "peer_log.h"
#include "test_dir.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

class UpdPeerTest : public UpdTestDir
{
protected:
    // More of the server block (locations); the test folder exists.
    virtual std::string Locations() { return ""; }

    void SetUp() override
    {
        UpdTestDir::SetUp();
        NginxPeer::Options options;
        options.serverBlock = "    access_log " + Path("access.log") + ";\n" + Locations();
        nginx = std::make_unique<NginxPeer>(options);
        ASSERT_TRUE(nginx->started());
        memset(&profile, 0, sizeof profile);
        profile.size = sizeof profile;
        profile.language = 1033;
        snprintf(profile.dataDirectory, sizeof profile.dataDirectory, "%s/data", dir_.c_str());
        context = UpdaterCreate(profile.dataDirectory, Path("modules").c_str(), "1.0.0.0", "", 0);
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override
    {
        UpdaterDestroy(context);
        nginx.reset();
        IniCacheClear();
        UpdTestDir::TearDown();
    }

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(nginx->port()) + "/" + path;
    }
    void Serve(const std::string& path, const std::string& bytes) const { nginx->Put(path, bytes); }
    int Requests(const std::string& path) const { return PeerRequests(Path("access.log"), path); }
    static std::string FileText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<NginxPeer> nginx;
    UpdateProfile profile;
    UpdaterContext* context = nullptr;
};
