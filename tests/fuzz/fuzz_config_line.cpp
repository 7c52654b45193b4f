// Settings lines and files: every input gives a result code, items that read
// back the same, and no access outside the input.
#include "platform/config_syntax.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A string variable written back in quotes must parse to the same text.
void CheckRoundTrip(const Variable* var)
{
    const char* text = VariableGetString(var);
    if (strchr(text, '\n') != nullptr || strchr(var->name, '\n') != nullptr)
        return;
    size_t size = strlen(var->name) + strlen(text) + 4;
    std::vector<char> line(size);
    snprintf(line.data(), size, "%s=\"%s\"", var->name, text);
    Variable* again = nullptr;
    Check(config_parse_assignment(&again, line.data(), size - 1, false) == UU_CONFIG_OK);
    Check(again->type == VARIABLE_STRING && strcmp(VariableGetString(again), text) == 0);
    Check(strcmp(again->name, var->name) == 0);
    VariableFree(again);
}

void CheckItem(const config_item* item)
{
    if (item->kind == CONFIG_ITEM_SECTION) {
        Check(item->section != nullptr);
        return;
    }
    const Variable* var = item->variable;
    Check(var->name[0] != 0 && strchr(var->name, '=') == nullptr);
    char* text = VariableToText(var);
    Check(text != nullptr);
    free(text);
    if (var->type == VARIABLE_STRING)
        CheckRoundTrip(var);
}

void ParseLine(const char* bytes, size_t size, bool bare, bool sectionsOnly)
{
    config_item* item = nullptr;
    int result = uu_config_parse_line(bytes, size, &item, bare, sectionsOnly);
    Check(result >= UU_CONFIG_OK && result <= UU_CONFIG_BAD_NUMBER && result != UU_CONFIG_READ_ERROR);
    Check(result == UU_CONFIG_OK || item == nullptr);
    if (item != nullptr)
        CheckItem(item);
    uu_config_item_free(item);

    Variable* var = nullptr;
    result = uu_config_parse_variable(bytes, size, &var);
    Check(result == UU_CONFIG_OK || var == nullptr);
    VariableFree(var);
    result = config_parse_assignment(&var, bytes, size, bare);
    Check(result == UU_CONFIG_OK || var == nullptr);
    VariableFree(var);
}

void ReadAsFile(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    std::vector<char> copy(data, data + size);
    FILE* file = fmemopen(copy.data(), copy.size(), "r");
    if (file == nullptr)
        return;
    int counter = 0;
    char* line = nullptr;
    size_t lineSize = 0;
    for (;;) {
        config_item* item = nullptr;
        int result = uu_config_read_item(file, &counter, &item, &line, &lineSize);
        if (result != UU_CONFIG_OK || item == nullptr)
            break;
        CheckItem(item);
        uu_config_item_free(item);
    }
    Check(counter >= 0 && static_cast<size_t>(counter) <= size);
    free(line);
    fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        ParseLine("", 0, false, false);
        return 0;
    }
    // The first byte chooses the parser's flags; the rest is the line, in a
    // block of exactly its size so that any read past it is caught.
    uint8_t flags = data[0];
    size_t length = size - 1;
    char* line = static_cast<char*>(malloc(length > 0 ? length : 1));
    memcpy(line, data + 1, length);
    ParseLine(line, length, (flags & 1) != 0, (flags & 2) != 0);
    free(line);
    ReadAsFile(data + 1, length);
    return 0;
}
