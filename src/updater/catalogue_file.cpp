/*
 * Removes a section from an ini file and unpacks a file stored in one as Base64 text.
 * IniRemoveSection works on the raw text, so the remaining lines keep their bytes, and drops the
 * cached copy once the file is replaced. IniReadDataBlob reads through the profile functions
 * instead, joins the chunks, decodes them and then writes the output.
 */
#include "updater/catalogue_file.h"

#include "base/base64.h"
#include "base/tu_string.h"
#include "platform/file_replace.h"
#include "platform/profile.h"
#include "qal/qal_file.h"
#include "qal/qal_fsops.h"
#include "updater/updater_result.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The line's text without leading and trailing blanks.
void TrimmedLine(const std::string& text, size_t start, size_t end, size_t* from, size_t* to)
{
    while (start < end && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    // A carriage return counts as trailing blank, so headers in files with CRLF line ends match
    // too.
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r'))
        --end;
    *from = start;
    *to = end;
}

bool ReadFile(const char* path, std::string* out)
{
    QalFile* file = QalFileOpen(path, nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (file == nullptr)
        return false;
    char chunk[16384];
    int64_t got;
    while ((got = QalFileRead(file, chunk, sizeof chunk)) > 0)
        out->append(chunk, static_cast<size_t>(got));
    QalFileClose(file);
    // The loop ends at 0 for the end of the file or below 0 for an error; text read before an
    // error is not reported as success.
    return got == 0;
}

// One value read whole, however long.
bool ReadValue(const char* section, const char* key, const char* path, std::string* out)
{
    std::vector<char> buffer(4096);
    // A value of 5000 characters fails the first pass with 4096, gets a buffer of 5001 and fits on
    // the second. Looping also covers a value that grew in between.
    for (;;) {
        int n = ProfileGetString(section, key, "", buffer.data(), static_cast<uint32_t>(buffer.size()), path);
        if (n < 0)
            return false;
        // n is the whole value's length even when it was cut.
        if (static_cast<size_t>(n) + 1 <= buffer.size()) {
            out->assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(static_cast<size_t>(n) + 1);
    }
}

} // namespace

uint32_t IniRemoveSection(const char* section, const char* iniPath)
{
    if (section == nullptr || iniPath == nullptr)
        return kUpdCannotOpen;
    std::string text;
    struct stat st;
    if (stat(iniPath, &st) != 0 || !S_ISREG(st.st_mode) || !ReadFile(iniPath, &text))
        return kUpdCannotOpen;
    std::string header = std::string("[") + section + "]";
    size_t cutStart = std::string::npos;
    size_t cutEnd = text.size();
    for (size_t start = 0; start < text.size();) {
        size_t newline = text.find('\n', start);
        size_t end = newline == std::string::npos ? text.size() : newline;
        size_t next = newline == std::string::npos ? text.size() : newline + 1;
        size_t from, to;
        TrimmedLine(text, start, end, &from, &to);
        bool isHeader = to > from && text[from] == '[' && text[to - 1] == ']';
        // Tested before the name is compared, so a second section of the same name ends the cut
        // and stays in the file.
        if (isHeader && cutStart != std::string::npos) {
            cutEnd = start;
            break;
        }
        if (isHeader && to - from == header.size() &&
            TuStrNCaseCmp(text.c_str() + from, header.c_str(), header.size()) == 0)
            cutStart = start;
        start = next;
    }
    // Nothing to remove leaves the file untouched.
    if (cutStart == std::string::npos)
        return kUpdOk;
    text.erase(cutStart, cutEnd - cutStart);
    if (!FileReplaceContents(iniPath, text.data(), text.size(), &st, 0644, true))
        return kUpdCannotOpen;
    IniCacheDrop(iniPath);
    return kUpdOk;
}

uint32_t IniReadDataBlob(const char* section, const char* outPath, const char* iniPath)
{
    if (section == nullptr || outPath == nullptr || iniPath == nullptr)
        return kUpdCannotCreate;
    std::string encoded;
    std::string chunk;
    try {
        for (unsigned n = 0; n <= 9999; ++n) {
            char key[16];
            snprintf(key, sizeof key, "data%04u", n);
            if (!ReadValue(section, key, iniPath, &chunk))
                return kUpdOutOfMemory;
            // A missing key yields the empty default, so it ends the blob just as an empty value
            // does.
            if (chunk.empty())
                break;
            // Chunks are joined before decoding, so a chunk may end in the middle of a Base64
            // group.
            encoded += chunk;
        }
    } catch (const std::bad_alloc&) {
        return kUpdOutOfMemory;
    }
    if (encoded.size() > INT32_MAX)
        return kUpdOutOfMemory;
    std::vector<uint8_t> decoded(encoded.size() + 1);
    uint32_t length = 0;
    // Decoding comes before the output is opened, so invalid text leaves an existing output file
    // alone.
    if (!Base64Decode(encoded.c_str(), static_cast<int>(encoded.size()), decoded.data(),
                      static_cast<int>(decoded.size()), &length))
        return kUpdBadBase64;
    QalFile* file = QalFileOpen(outPath, nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
    if (file == nullptr)
        return kUpdCannotCreate;
    bool written = length == 0 || QalFileWrite(file, decoded.data(), length) == length;
    // The close is evaluated first, so the file is closed on both outcomes, and an error that
    // shows up only at close counts as a failed write. The partial file is then removed.
    if (QalFileClose(file) != 0 || !written) {
        QalFileRemove(outPath, nullptr);
        return kUpdWriteFailed;
    }
    return kUpdOk;
}
