// Drives the bounded string functions with exact-size heap buffers, so any
// write or read past the size they are given trips the address sanitizer,
// and checks that every result stays a terminated text within its size.
#include "base/tu_string.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Cuts the next NUL-ended text off the input and moves data and size past it, so successive calls
// yield successive fields. With "ab\0c" left, the first call returns "ab" and uses 3 bytes, the
// second returns "c" without needing a NUL, and later ones return empty texts.
std::string Take(const uint8_t*& data, size_t& size)
{
    size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    std::string s(reinterpret_cast<const char*>(data), n);
    size_t used = n < size ? n + 1 : n;
    data += used;
    size -= used;
    return s;
}

// A text of exactly `size` bytes holding `initial` cut to fit and
// terminated when there is room; without room it has no NUL at all.
std::vector<char> Buffer(size_t size, const std::string& initial)
{
    std::vector<char> buf(size, 'X');
    if (size > 0) {
        // One byte is kept for the NUL: size 4 with "abcdef" gives "abc" and its terminator.
        size_t n = std::min(initial.size(), size - 1);
        std::memcpy(buf.data(), initial.data(), n);
        buf[n] = 0;
    }
    return buf;
}

// The search is bounded by the vector, so a missing NUL shows up as false and not as an overread;
// run it before any strlen on the buffer. An empty vector gives false, which is why callers ask
// only when bufSize is above 0.
bool TerminatedWithin(const std::vector<char>& buf)
{
    return std::memchr(buf.data(), 0, buf.size()) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int op = data[0] % 6;
    // One byte each, so sizes run from 0 to 255 and often fall below the text lengths, which
    // exercises the cutting paths.
    const size_t bufSize = data[1];
    const size_t n = data[2];
    data += 3;
    size -= 3;
    const std::string a = Take(data, size);
    const std::string b = Take(data, size);
    const std::string c = Take(data, size);

    switch (op) {
    case 0: {
        std::vector<char> buf(bufSize, 'X');
        TuStrCopy(buf.data(), bufSize, a.c_str());
        if (bufSize > 0) {
            Check(TerminatedWithin(buf));
            // Whatever was stored must be a prefix of a; the length of the cut is not checked
            // here.
            Check(a.compare(0, std::strlen(buf.data()), buf.data()) == 0);
        }
        break;
    }
    case 1: {
        std::vector<char> buf = Buffer(bufSize, a);
        // Taken after Buffer has cut a to fit, so it is the text both appends must leave in front.
        std::string before = bufSize > 0 ? std::string(buf.data()) : std::string();
        TuStrAppend(buf.data(), bufSize, b.c_str());
        TuStrAppendN(buf.data(), bufSize, c.c_str(), n);
        if (bufSize > 0) {
            Check(TerminatedWithin(buf));
            Check(std::string(buf.data()).compare(0, before.size(), before) == 0);
        }
        break;
    }
    case 2: {
        std::vector<char> buf(bufSize, 'X');
        TuStrCopyN(buf.data(), bufSize, a.c_str(), n);
        if (bufSize > 0)
            Check(TerminatedWithin(buf));
        std::vector<char> out(bufSize, 'X');
        int r = TuStrPrintf(out.data(), bufSize, "%s|%s", a.c_str(), b.c_str());
        // The result counts the characters stored, not those wanted as snprintf would: "ab|cd"
        // into 4 bytes may return at most 3.
        Check(r >= 0 && static_cast<size_t>(r) <= (bufSize > 0 ? bufSize - 1 : 0));
        if (bufSize > 0)
            Check(std::strlen(out.data()) == static_cast<size_t>(r));
        break;
    }
    case 3: {
        std::vector<char> buf = Buffer(bufSize, a);
        if (bufSize == 0)
            break;
        int r = TuStrReplaceAll(buf.data(), bufSize, b.c_str(), c.c_str());
        Check(r >= 0);
        Check(TerminatedWithin(buf));
        break;
    }
    case 4: {
        std::vector<char> text(a.begin(), a.end());
        text.push_back(0);
        char* f[4] = {};
        // The limit of 0 to 4 matches the four pointers handed over, and an empty separator text
        // is passed as null.
        int r = TuStrSplit(text.data(), b.empty() ? nullptr : b.c_str(), static_cast<int>(n % 5), &f[0],
                           &f[1], &f[2], &f[3]);
        Check(r >= 0 && r <= static_cast<int>(n % 5));
        // A field may point at the final NUL, since text.size() includes it; that is an empty last
        // field.
        for (int i = 0; i < r; ++i)
            Check(f[i] >= text.data() && f[i] < text.data() + text.size());
        break;
    }
    case 5: {
        std::vector<char> text(a.begin(), a.end());
        text.push_back(0);
        char* save = nullptr;
        // Only the first call gets the text; later ones pass null and continue from save. A token
        // must not be empty, hence the test of *t.
        for (char* t = TuStrTok(text.data(), b.c_str(), &save); t != nullptr;
             t = TuStrTok(nullptr, b.c_str(), &save))
            Check(t >= text.data() && t < text.data() + text.size() && *t != 0);
        // A match has to end within the first n characters of a: for "abcd", "cd" and n = 3 it
        // would end at 4, so the result must be null. An empty b is exempt.
        Check(TuStrNStr(a.c_str(), b.c_str(), n) == nullptr ||
              TuStrNStr(a.c_str(), b.c_str(), n) + b.size() <= a.c_str() + std::min(n, a.size()) ||
              b.empty());
        break;
    }
    }
    return 0;
}
