// Pair replacement, variable expansion, plural forms and %name% upper-casing
// of arbitrary text: the buffer, the pair list and the forms all come from
// the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/tu_codings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t room = data[0];
    const int n = static_cast<int8_t>(data[1]);
    std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    rest = rest.substr(0, rest.find('\0'));
    // The text before the first newline is the buffer, the rest the pair list.
    size_t cut = rest.find('\n');
    std::string text = rest.substr(0, cut);
    std::string pairs = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    std::vector<char> buffer(std::max(room, text.size() + 1));
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    TuStrReplacePairs(buffer.data(), buffer.size(), pairs.c_str());
    if (std::memchr(buffer.data(), 0, buffer.size()) == nullptr)
        __builtin_trap();

    std::vector<char> out(room);
    size_t outSize = room;
    if (TuStrExpandVars(out.data(), text.c_str(), pairs.c_str(), &outSize) == 1 &&
        std::strlen(out.data()) >= room)
        __builtin_trap();

    std::vector<wchar_t> wtext(text.begin(), text.end());
    wtext.push_back(0);
    std::vector<wchar_t> wpairs(pairs.begin(), pairs.end());
    wpairs.push_back(0);
    std::vector<wchar_t> wbuffer(std::max(room, wtext.size()));
    std::copy(wtext.begin(), wtext.end(), wbuffer.begin());
    TuWcsReplacePairs(wbuffer.data(), wbuffer.size(), wpairs.data());
    std::vector<wchar_t> wout(room);
    outSize = room;
    TuWcsExpandVars(wout.data(), wtext.data(), wpairs.data(), &outSize);

    TuPluralFormat(rest.c_str(), n, out.data(), room);

    TuStrUpperVarNames(buffer.data());
    TuWcsUpperVarNames(wbuffer.data());
    return 0;
}
