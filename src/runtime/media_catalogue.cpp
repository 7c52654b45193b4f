#include "runtime/media_catalogue.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/base64.h"
#include "base/sha2.h"
#include "crypto/dsa_builtin_key.h"

namespace {

// Longer lines go on as the next line.
constexpr size_t kMaxLine = 511;

// Opened without blocking, so that a pipe placed on the medium does not
// wait for a writer.
class Descriptor
{
public:
    explicit Descriptor(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd;
};

// The size found by seeking to the end, back at the start; -1 when the file
// cannot seek. Reading only that much keeps a device or pipe on the medium
// from being read without end.
off_t SizeBySeeking(int fd)
{
    const off_t size = lseek(fd, 0, SEEK_END);
    return size >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? size : -1;
}

// Reads n bytes; false on an error or an early end.
bool ReadExactly(int fd, uint8_t* out, size_t n)
{
    while (n > 0) {
        ssize_t got = read(fd, out, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The Base64 text of the file's SHA-512, or "" when it cannot be read.
std::string FileDigestText(const std::string& path)
{
    Descriptor file(path);
    if (file.fd < 0)
        return "";
    off_t left = SizeBySeeking(file.fd);
    if (left < 0)
        return "";
    Sha512Context ctx;
    Sha512Init(&ctx);
    std::vector<uint8_t> buffer(1 << 16);
    while (left > 0) {
        const size_t piece =
            left < static_cast<off_t>(buffer.size()) ? static_cast<size_t>(left) : buffer.size();
        if (!ReadExactly(file.fd, buffer.data(), piece))
            return "";
        Sha512Update(&ctx, buffer.data(), static_cast<uint32_t>(piece));
        left -= static_cast<off_t>(piece);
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
    std::unique_ptr<uint8_t[]> catalogue;
    off_t size = -1;
    {
        Descriptor file(std::string(directory) + "/media.catalogue");
        if (file.fd >= 0)
            size = SizeBySeeking(file.fd);
        if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX)
            return 0;
        catalogue.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]);
        if (catalogue == nullptr || !ReadExactly(file.fd, catalogue.get(), static_cast<size_t>(size)))
            return 0;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (PgpVerifyDsaBufferWithKey(catalogue.get(), static_cast<uint32_t>(size), &data, &length, false, key) !=
        kPgpDsaVerified)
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
