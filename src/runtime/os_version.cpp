/*
 * Finds the system's version and gives it as three numbers and, on request, as text. OsVersion
 * collects the two sources, the os-release file and the kernel release, and hands them to
 * OsVersionFrom, which picks one, parses it and itself reads nothing from the system. The caller's
 * buffers are written only after the whole parse has succeeded.
 */
#include "runtime/os_version.h"

#include "base/abort.h"
#include "base/tu_string.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/utsname.h>

namespace {

const char kSysInfoSource[] = "Src/lib/misc/sysinfo_osx";

// One to three dot-separated decimal numbers at the start of the text; the
// missing ones are 0.
bool ParseVersion(const char* text, uint32_t (&parts)[3])
{
    parts[0] = parts[1] = parts[2] = 0;
    const char* at = text;
    for (int i = 0; i < 3; ++i) {
        // A dot must be followed by a digit, so "12." and "12.x" fail. Other text after a number
        // just ends the parse: "5.15.0-91" gives 5, 15, 0 and "24.04" gives 24, 4, 0.
        if (!std::isdigit(static_cast<unsigned char>(*at)))
            return i > 0 && at[-1] != '.';
        uint64_t value = 0;
        while (std::isdigit(static_cast<unsigned char>(*at))) {
            value = value * 10 + static_cast<uint64_t>(*at - '0');
            // Checked after each digit, so value never exceeds UINT32_MAX before the next
            // multiplication and the 64-bit arithmetic cannot wrap.
            if (value > UINT32_MAX)
                return false;
            ++at;
        }
        parts[i] = static_cast<uint32_t>(value);
        if (*at != '.')
            return true;
        ++at;
    }
    return true;
}

// The value of VERSION_ID, without its quotes; false when the file has none.
bool VersionId(const char* osRelease, std::string* value)
{
    const char* line = osRelease;
    while (line != nullptr && *line != 0) {
        const char* end = std::strchr(line, '\n');
        size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        const char key[] = "VERSION_ID=";
        if (length >= sizeof key - 1 && std::strncmp(line, key, sizeof key - 1) == 0) {
            std::string v(line + sizeof key - 1, length - (sizeof key - 1));
            // Only a matching pair of quotes is removed. The size test comes first because front
            // and back need a non-empty string.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            *value = v;
            return true;
        }
        line = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}

std::string ReadOsRelease()
{
    FILE* file = std::fopen("/etc/os-release", "re");
    if (file == nullptr)
        return std::string();
    std::string text;
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace

bool OsVersionFrom(const char* osRelease, const char* kernelRelease, uint32_t out[3], char* text,
                   uint32_t textSize)
{
    if (out == nullptr)
        AbortCheck(kSysInfoSource, 53);
    std::string version;
    // The kernel release stands in only for a missing VERSION_ID; one that is present but does not
    // parse gives false.
    if (osRelease == nullptr || !VersionId(osRelease, &version)) {
        if (kernelRelease == nullptr)
            return false;
        version = kernelRelease;
    }
    uint32_t parts[3];
    if (!ParseVersion(version.c_str(), parts))
        return false;
    out[0] = parts[0];
    out[1] = parts[1];
    out[2] = parts[2];
    if (text != nullptr)
        TuStrPrintf(text, textSize, "%u.%u.%u", parts[0], parts[1], parts[2]);
    return true;
}

bool OsVersion(uint32_t out[3], char* text, uint32_t textSize)
{
    if (out == nullptr)
        AbortCheck(kSysInfoSource, 53);
    std::string osRelease = ReadOsRelease();
    struct utsname names;
    bool haveUname = uname(&names) == 0;
    // A file that is empty or cannot be opened is passed as NULL, which selects the kernel
    // release.
    return OsVersionFrom(osRelease.empty() ? nullptr : osRelease.c_str(), haveUname ? names.release : nullptr,
                         out, text, textSize);
}
