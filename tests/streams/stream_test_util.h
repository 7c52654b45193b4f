// Small builders shared by the stream tests: numbered text, raw attribute
// lists, file-name attribute lists and the wheel rule.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qal/qal_file_attrs.h"
#include "streams/scramble.h"
#include "streams/stream.h"

namespace streamtest {

// The wheel rule byte by byte: the six wheel bytes at the absolute position
// (the test and the fuzz target hold the fast scrambler to it).
inline uint8_t WheelKey(uint64_t position)
{
    uint8_t key = 0;
    uint32_t start = 0;
    for (uint32_t length : kScrambleWheelLengths) {
        key ^= kScrambleWheelTable[start + position % length];
        start += length;
    }
    return key;
}

// Text whose every stretch differs: "0,1,2,..." cut to length.
inline std::string Numbered(size_t length)
{
    std::string text;
    for (size_t i = 0; text.size() < length; ++i)
        text += std::to_string(i) + ",";
    text.resize(length);
    return text;
}

// The bytes as the file scrambler stores them.
inline std::string Scrambled(std::string text)
{
    ScrambledFileScramble(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    return text;
}

// {kind 2, length 0}{kind 0, length 0}: scrambled contents.
inline const _qal_filename_attrs_t_* ScrambledList()
{
    static const uint32_t words[] = {QAL_ATTR_SCRAMBLED, 0, QAL_ATTR_END, 0};
    return reinterpret_cast<const _qal_filename_attrs_t_*>(words);
}

inline std::vector<uint8_t> RawList(const std::vector<std::pair<uint32_t, std::string>>& records)
{
    std::vector<uint8_t> bytes;
    for (const auto& r : records) {
        SORINTH_RAW_ATTRIBUTE head{r.first, static_cast<uint32_t>(r.second.size())};
        const auto* h = reinterpret_cast<const uint8_t*>(&head);
        bytes.insert(bytes.end(), h, h + sizeof head);
        bytes.insert(bytes.end(), r.second.begin(), r.second.end());
    }
    return bytes;
}

template <typename T>
std::string Value(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

inline std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

inline const SORINTH_RAW_ATTRIBUTE* Raw(const std::vector<uint8_t>& list)
{
    return reinterpret_cast<const SORINTH_RAW_ATTRIBUTE*>(list.data());
}

// A file-name attribute list of the records in order, exactly sized.
inline std::vector<uint8_t> AttrList(const std::vector<std::pair<uint32_t, std::string>>& records)
{
    std::vector<uint8_t> bytes;
    for (const auto& r : records) {
        uint32_t head[2] = {r.first, static_cast<uint32_t>(r.second.size())};
        const auto* h = reinterpret_cast<const uint8_t*>(head);
        bytes.insert(bytes.end(), h, h + sizeof head);
        bytes.insert(bytes.end(), r.second.begin(), r.second.end());
    }
    bytes.resize(bytes.size() + kQalAttrsHeadSize, 0);
    return bytes;
}

inline const _qal_filename_attrs_t_* Attrs(const std::vector<uint8_t>& list)
{
    return reinterpret_cast<const _qal_filename_attrs_t_*>(list.data());
}

// The data of the first record of a kind in a stream's list, or "<none>".
inline std::string Record(const _qal_filename_attrs_t_* list, uint32_t kind)
{
    void* data = nullptr;
    uint32_t length = 0;
    if (list == nullptr || QalAttrsGet(list, kind, &data, &length) != QAL_ATTRS_OK)
        return "<none>";
    return std::string(static_cast<const char*>(data), length);
}

} // namespace streamtest
