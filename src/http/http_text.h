// Small text helpers the client's units share (internal to the library).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace http_text {

// A text that is neither NULL nor empty.
inline bool Present(const char* text)
{
    return text != nullptr && text[0] != '\0';
}

// A malloc'd copy, NULL when memory ran out.
inline char* Duplicate(const std::string& text)
{
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy != nullptr)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Frees a malloc'd text held in a record's const field and clears the field.
inline void FreeText(const char** text)
{
    free(const_cast<char*>(*text));
    *text = nullptr;
}

} // namespace http_text
