// Reply bytes of any kind through a scripted connection into the updater
// transport's head parser and both body readers: byte 0 the piece size,
// byte 1 what to run (bits 0-1 the entry, bit 2 the catalogue's name with
// its stored validators, bit 3 a resume file, bit 4 keep-alive); every
// connection answers with the rest. Whatever arrives, the answer is one of
// the transport's result codes and the body is no longer than what was sent.
#include "../support/scripted_protocol.h"
#include "base/cbuffer.h"
#include "scratch_folder.h"
#include "updater/http_transport.h"
#include "updater/update_profile.h"
#include "updater/updater_result.h"

#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Known(uint32_t result)
{
    switch (result) {
    case kUpdOk:
    case kUpdBufferTooSmall:
    case kUpdCannotCreate:
    case kUpdWriteFailed:
    case kUpdUnknownRequest:
    case kUpdClientError:
    case kUpdAuthRequired:
    case kUpdProxyAuthRequired:
    case kUpdForbidden:
    case kUpdConnectFailed:
    case kUpdNoStatusLine:
    case kUpdNotFound:
    case kUpdServerError:
    case kUpdConnectionEnded:
    case kUpdRedirect:
    case kUpdNotModified:
    case kUpdOutOfMemory:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static ScratchFolder folder{"fuzz_updater_http_reply"};
    static const std::string out = folder.Path("out.bin");
    static const std::string part = folder.Path("part.bin");
    static const std::string settings = folder.Path("data.txt");
    const size_t piece = data[0];
    const uint8_t mode = data[1];
    const std::string reply(reinterpret_cast<const char*>(data + 2), size - 2);
    const char* file = (mode & 4) != 0 ? "update.ver" : "f.bin";
    const std::string resumed = "0123456789";
    WriteInput(part, reinterpret_cast<const uint8_t*>(resumed.data()), resumed.size());
    unlink(out.c_str());

    auto profile = std::make_unique<UpdateProfile>();
    memset(profile.get(), 0, sizeof *profile);
    profile->size = sizeof *profile;
    strcpy(profile->dataDirectory, folder.dir().c_str());
    strcpy(profile->userName, "user");
    strcpy(profile->password, "pw");

    ScriptedProtocol protocol = ScriptedProtocol::Replies({reply}, piece);
    CHttpTransport transport(&protocol, 0);
    TransportReply record;
    uint8_t keepAlive = (mode >> 4) & 1;
    const char* resume = (mode & 8) != 0 ? part.c_str() : nullptr;
    switch (mode & 3) {
    case 0: {
        uint32_t result =
            transport.SendAndReadHeaders("GET / HTTP/1.1\r\nHost: h\r\n", nullptr, &record, &keepAlive, nullptr, 0);
        Check(Known(result));
        Check(strlen(record.location) < sizeof record.location);
        break;
    }
    case 1:
    case 3: {
        CBuffer buffer;
        uint32_t result = transport.DownloadToBuffer(0, "h", "/", file, &buffer, 1, profile.get(), &record,
                                                     keepAlive, 0, 0, nullptr, 0, resume);
        Check(Known(result));
        // Every connection is sent the same reply; the repeats and attempts are bounded.
        Check(buffer.Length() <= resumed.size() + 13 * reply.size());
        break;
    }
    default: {
        uint32_t result = transport.DownloadToFile(0, "h", "/", file, out.c_str(), 1, profile.get(), &record,
                                                   keepAlive, 0, 0, nullptr, 0, resume);
        Check(Known(result));
        struct stat info;
        if (stat(out.c_str(), &info) == 0)
            Check(static_cast<size_t>(info.st_size) <= resumed.size() + 13 * reply.size());
        break;
    }
    }
    // Two rounds (a refused range), each of ten passes of probe and GET and
    // an authenticated repeat tried twice.
    Check(protocol.targets.size() <= 48);
    transport.CloseConnection();
    return 0;
}
