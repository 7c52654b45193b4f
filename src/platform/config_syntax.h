// INI-style settings files: lines become items (a section name or a typed
// variable); a few file-level lookups and the rewrite of one section.
#pragma once

#include "platform/variable.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

// Results of the line reader and parser.
enum UuConfigResult : int
{
    UU_CONFIG_OK = 0,
    UU_CONFIG_NO_MEMORY = 1,
    UU_CONFIG_NO_ASSIGNMENT = 2,  // neither comment, nor '[', nor '='
    UU_CONFIG_EMPTY_PART = 3,     // empty name or empty value
    UU_CONFIG_UNCLOSED_QUOTE = 4, // a value that opens a double quote and does not close it
    UU_CONFIG_BAD_SECTION = 5,    // a header without its ']' or without a name
    UU_CONFIG_READ_ERROR = 6,
    UU_CONFIG_UNEXPECTED_SECTION = 7, // a header where a variable was expected
    UU_CONFIG_BAD_NUMBER = 8,         // a number whose unit takes it out of 64 bits
};

enum ConfigItemKind : uint32_t
{
    CONFIG_ITEM_SECTION = 0,
    CONFIG_ITEM_VARIABLE = 1,
};

struct config_item
{
    uint32_t kind;
    union
    {
        char* section;      // CONFIG_ITEM_SECTION: owned name
        Variable* variable; // CONFIG_ITEM_VARIABLE: owned variable
    };
};

// Line level.
void str_trim(char** text, size_t* length);
// Reads up to and including the delimiter, or up to a NUL byte (which ends the
// line and is not counted). The buffer starts at 1024 bytes when *buffer is
// NULL and doubles as needed. The length read, or -1 at the end of the file,
// on a read error and on bad arguments (errno EINVAL) or no memory (ENOMEM).
ssize_t uu_config_getline(char** buffer, size_t* size, int delimiter, FILE* file);
[[nodiscard]] UuConfigResult uu_config_parse_line(const char* line, size_t length, config_item** out,
                                                  bool allowBareNames, bool sectionsOnly);
// Reads lines until one gives an item, counting every line; 0 with *out NULL
// at the end of the file. The caller frees *lineBuffer after the last call.
[[nodiscard]] UuConfigResult uu_config_read_item(FILE* file, int* lineCounter, config_item** out,
                                                 char** lineBuffer, size_t* bufferSize);
config_item* uu_config_item_new_section(const char* name, size_t length);
config_item* uu_config_item_new_variable(Variable* var);
void uu_config_item_free(config_item* item);
[[nodiscard]] UuConfigResult uu_config_parse_variable(const char* text, size_t length, Variable** out);
[[nodiscard]] UuConfigResult config_parse_assignment(Variable** out, const char* text, size_t length,
                                                     bool allowBareName);
// Whether a string written bare after '=' reads back as the same string (not
// empty, no blank at either end, no leading quote, neither number nor boolean).
bool uu_config_reads_back_bare(const char* value);

// File level; section and variable names compare ASCII case-insensitively.
int uu_config_get_int(const char* section, const char* name, int defaultValue, const char* path);
// With section NULL the names of all sections, with name NULL those of the
// section's variables, as NUL-terminated names ended by one more NUL.
size_t uu_config_get_string(const char* section, const char* name, const char* defaultValue, char* buffer,
                            size_t size, const char* path);
size_t uu_config_get_section(const char* section, char* buffer, size_t size, const char* path);
// Replaces the section with the entries (NUL-terminated texts ended by an
// empty one) and moves it to the end of the file. The file is replaced whole
// or not at all.
bool uu_config_write_section(const char* section, const char* entries, const char* path);
bool uu_config_write_string(const char* section, const char* name, const char* value);
