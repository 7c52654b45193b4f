#include "runtime/media_catalogue.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/base64.h"
#include "base/sha2.h"
#include "base/small_io.h"
#include "crypto/dsa_builtin_key.h"

namespace {

// Longer lines go on as the next line.
constexpr size_t kMaxLine = 511;

class Descriptor
{
public:
    explicit Descriptor(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd;
};

// The Base64 text of the file's SHA-512, or "" when it cannot be read.
std::string FileDigestText(const std::string& path)
{
    Descriptor file(path);
    if (file.fd < 0)
        return "";
    Sha512Context ctx;
    Sha512Init(&ctx);
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        ssize_t got = read(file.fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return "";
        if (got == 0)
            break;
        Sha512Update(&ctx, buffer.data(), static_cast<uint32_t>(got));
    }
    uint8_t digest[64];
    char text[96];
    uint32_t size = 0; // with the NUL
    if (Sha512Final(&ctx, digest, sizeof digest) != kShaOk ||
        !Base64Encode(digest, sizeof digest, text, sizeof text, &size))
        return "";
    return std::string(text);
}

bool CheckLine(const std::string& directory, const std::string& line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    std::string digest = FileDigestText(directory + "/" + line.substr(0, colon));
    return !digest.empty() && digest == line.substr(colon + 1);
}

} // namespace

uint32_t MediaCatalogueCheckWithKey(const char* directory, const PgpDsaKeyBytes* key)
{
    if (directory == nullptr || key == nullptr)
        return 0;
    std::string catalogue;
    {
        Descriptor file(std::string(directory) + "/media.catalogue");
        if (file.fd < 0 || !ReadAll(file.fd, &catalogue) || catalogue.size() > UINT32_MAX)
            return 0;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (PgpVerifyDsaBufferWithKey(reinterpret_cast<const uint8_t*>(catalogue.data()),
                                  static_cast<uint32_t>(catalogue.size()), &data, &length, false,
                                  key) != kPgpDsaVerified)
        return 0;

    std::string line;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r')
            continue;
        if (c != '\n' && line.size() < kMaxLine) {
            line += c;
            continue;
        }
        if (!CheckLine(directory, line))
            return 0;
        line.clear();
        if (c != '\n')
            line += c; // a long line's rest starts the next one
    }
    return line.empty() || CheckLine(directory, line) ? 1 : 0;
}

uint32_t MediaCatalogueCheck(const char* directory)
{
    return MediaCatalogueCheckWithKey(directory, &kPgpDsaBuiltinKey);
}
