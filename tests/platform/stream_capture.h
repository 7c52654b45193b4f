// What a printing function writes to a stream, as a string.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

template <typename Print> std::string CaptureStream(Print print)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (stream == nullptr)
        return "<no stream>";
    print(stream);
    fclose(stream);
    std::string result(text, size);
    free(text);
    return result;
}
