// Expands text templates: %name% references are replaced by the values of a
// typed variable table and backslash escapes by their characters.
#pragma once

#include "platform/uu_buffer.h"

#include <cstdint>

enum TemplateVariableType : uint32_t
{
    TEMPLATE_END = 0, // ends the table
    TEMPLATE_INT32 = 1,
    TEMPLATE_UINT32 = 2,
    TEMPLATE_INT64 = 3,
    TEMPLATE_UINT64 = 4,
    TEMPLATE_TEXT = 5, // NULL is shown as "<none>"
};

struct TemplateVariable
{
    const char* name; // without the '%' marks
    uint32_t type;
    union
    {
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        const char* text;
    } value;
};

// Appends the expansion of templ to buffer (a new buffer when it is NULL) and
// returns that buffer. Ends the process when the buffer cannot grow.
uu_buffer* FormatTemplate(uu_buffer* buffer, const char* templ, const TemplateVariable* table);
