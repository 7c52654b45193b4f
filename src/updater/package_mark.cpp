/*
 * Records a yes or no answer about a named package in a small scrambled side file and reads it
 * back. The writer hides the answer in the lowest bit of a random number. Both readers descramble
 * the text into a buffer of their own and split it at the first "=", after which one judges the
 * number and the other hands out the name. The file is the only state that lasts between calls.
 */
#include "updater/package_mark.h"

#include "base/tu_string.h"
#include "qal/qal_file.h"
#include "streams/scramble.h"
#include "updater/updater_hooks.h"
#include "updater/updater_result.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr uint32_t kMarkMaxBytes = 1024;

struct MarkText
{
    // The extra byte leaves room for the closing NUL when a file fills all 1024 bytes.
    char bytes[kMarkMaxBytes + 1];
    uint32_t length;
};

// kUpdOk with the descrambled text, kUpdCannotOpen when unreadable.
uint32_t ReadMark(const char* markPath, MarkText* out)
{
    out->length = 0;
    out->bytes[0] = 0;
    if (markPath == nullptr || markPath[0] == 0)
        return kUpdCannotOpen;
    QalFile* file = QalFileOpen(markPath, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (file == nullptr)
        return kUpdCannotOpen;
    int64_t got = QalFileRead(file, out->bytes, kMarkMaxBytes);
    QalFileClose(file);
    if (got < 0)
        return kUpdCannotOpen;
    out->length = static_cast<uint32_t>(got);
    ScrambledFileDescramble(reinterpret_cast<uint8_t*>(out->bytes), out->length);
    // The terminator goes in after descrambling, which covers only the bytes read; strchr and
    // strtoul later rely on it.
    out->bytes[out->length] = 0;
    return kUpdOk;
}

// The name before the first "=" and the value after it; the text ends at
// its first NUL.
bool SplitMark(const MarkText& mark, std::string_view* name, const char** value)
{
    // The name and value handed out point into this buffer, so they are valid only as long as the
    // MarkText is.
    const char* eq = strchr(mark.bytes, '=');
    if (eq == nullptr)
        return false;
    *name = std::string_view(mark.bytes, static_cast<size_t>(eq - mark.bytes));
    *value = eq + 1;
    return true;
}

bool NameEquals(std::string_view name, const char* expected)
{
    // The view has no NUL of its own, so lengths are compared first; this also keeps "ab" from
    // matching "abc".
    size_t length = strlen(expected);
    return length == name.size() && TuStrNCaseCmp(name.data(), expected, length) == 0;
}

} // namespace

bool InfPathOf(char* out, uint32_t size, const char* packagePath)
{
    if (out == nullptr || size == 0)
        return false;
    out[0] = 0;
    // sizeof ".inf" is 5 because it counts the NUL: a path of 10 characters needs a size of at
    // least 15.
    if (packagePath == nullptr || strlen(packagePath) + sizeof ".inf" > size)
        return false;
    TuStrCopy(out, size, packagePath);
    TuStrAppend(out, size, ".inf");
    return true;
}

uint32_t PackageMarkWrite(const char* markPath, const char* name, bool set)
{
    if (markPath == nullptr || markPath[0] == 0 || name == nullptr)
        return kUpdCannotOpen;
    unsigned long value = UpdaterRandom();
    // Only the lowest bit carries the answer: a random 2B is written as 2A when set and stays 2B
    // when not.
    value = set ? value & ~1ul : value | 1ul;
    // A value of 0 reads as not set.
    if (value == 0)
        value = 2;
    char text[kMarkMaxBytes + 32];
    int length = TuStrPrintf(text, sizeof text, "%s=%lX", name, value);
    if (length < 0 || static_cast<size_t>(length) >= sizeof text)
        return kUpdCannotOpen;
    ScrambledFileScramble(reinterpret_cast<uint8_t*>(text), static_cast<uint32_t>(length));
    QalFile* file = QalFileOpen(markPath, nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
    if (file == nullptr)
        return kUpdCannotOpen;
    bool written = QalFileWrite(file, text, static_cast<uint32_t>(length)) == length;
    // The close comes first in the test so that the file is closed even after a short write, and a
    // failing close counts as a failed write.
    if (QalFileClose(file) != 0 || !written)
        return kUpdCannotOpen;
    return kUpdOk;
}

bool PackageMarkRead(const char* markPath, const char* expectedName, char* nameOut, uint32_t size)
{
    MarkText mark;
    std::string_view name;
    const char* value = nullptr;
    if (ReadMark(markPath, &mark) != kUpdOk || !SplitMark(mark, &name, &value))
        return false;
    if (expectedName != nullptr && !NameEquals(name, expectedName))
        return false;
    // A name that does not fit leaves nameOut untouched and does not change the answer.
    if (nameOut != nullptr && name.size() < size) {
        memcpy(nameOut, name.data(), name.size());
        nameOut[name.size()] = 0;
    }
    // Text without hex digits converts to 0, so "a.nup=" reads as not set, while "a.nup=2A" gives
    // 42, which is even and set.
    unsigned long number = strtoul(value, nullptr, 16);
    return number != 0 && (number & 1) == 0;
}

uint32_t PackageMarkReadName(const char* markPath, char* nameOut, uint32_t* size)
{
    if (size == nullptr)
        return kUpdInvalidArgument;
    MarkText mark;
    if (ReadMark(markPath, &mark) != kUpdOk)
        return kUpdCannotOpen;
    std::string_view name;
    const char* value = nullptr;
    if (mark.length == 0 || !SplitMark(mark, &name, &value))
        return kUpdNotPackage;
    auto length = static_cast<uint32_t>(name.size());
    if (nameOut == nullptr) {
        *size = length;
        return kUpdInvalidArgument;
    }
    // The length leaves out the NUL: a name of 8 characters needs a *size of 9, so a caller must
    // add one to the reported length before trying again.
    if (*size <= length) {
        *size = length;
        return kUpdBufferTooSmall;
    }
    memcpy(nameOut, name.data(), length);
    nameOut[length] = 0;
    return kUpdOk;
}
