/*
 * Walks a template once from left to right and appends the result to a uu_buffer: plain runs are
 * copied whole, a name between two '%' marks is looked up in the table and replaced by its
 * formatted value, and a backslash escape becomes one byte. Inserted values are not scanned again,
 * so marks inside them stay literal. Appends go through one helper that ends the process when the
 * buffer cannot grow, so the steps carry no error paths.
 */
#include "platform/template_expander.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "platform/event_log_args.h"

#include <cstring>

namespace {

const char kSource[] = "Src/lib/misc/formatter";

void Append(uu_buffer* buffer, const char* bytes, size_t n, int line)
{
    if (uu_buffer_append(buffer, bytes, n) == nullptr)
        EventLogAbortOutOfMemory(kSource, line);
}

// The name lies inside the template and has no terminator, so lengths are compared before the
// bytes. The first match wins; entries with a NULL name or an unknown type are passed over.
const TemplateVariable* FindVariable(const TemplateVariable* table, const char* name, size_t length)
{
    if (table == nullptr)
        return nullptr;
    for (const TemplateVariable* entry = table; entry->type != TEMPLATE_END; ++entry) {
        if (entry->type > TEMPLATE_TEXT || entry->name == nullptr)
            continue;
        if (strlen(entry->name) == length && memcmp(entry->name, name, length) == 0)
            return entry;
    }
    return nullptr;
}

void AppendValue(uu_buffer* buffer, const TemplateVariable* entry)
{
    // Large enough for the longest 64-bit number: -9223372036854775808 takes 20 characters and a
    // NUL.
    char number[32];
    switch (entry->type) {
    case TEMPLATE_INT32:
        TuStrPrintf(number, sizeof(number), "%i", entry->value.i32);
        Append(buffer, number, strlen(number), 44);
        break;
    case TEMPLATE_UINT32:
        TuStrPrintf(number, sizeof(number), "%u", entry->value.u32);
        Append(buffer, number, strlen(number), 48);
        break;
    case TEMPLATE_INT64:
        TuStrPrintf(number, sizeof(number), "%lli", static_cast<long long>(entry->value.i64));
        Append(buffer, number, strlen(number), 52);
        break;
    case TEMPLATE_UINT64:
        TuStrPrintf(number, sizeof(number), "%llu", static_cast<unsigned long long>(entry->value.u64));
        Append(buffer, number, strlen(number), 56);
        break;
    // Only TEMPLATE_TEXT gets here, because FindVariable stops at TEMPLATE_END and passes over
    // larger types.
    default: {
        const char* text = entry->value.text != nullptr ? entry->value.text : "<none>";
        Append(buffer, text, strlen(text), 59);
        break;
    }
    }
}

// The byte an escape stands for, or -1 for a character that is no escape.
int EscapedByte(char c)
{
    switch (c) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '0':
        return 0;
    case 'a':
        return '\a';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    default:
        return -1;
    }
}

} // namespace

uu_buffer* FormatTemplate(uu_buffer* buffer, const char* templ, const TemplateVariable* table)
{
    if (buffer == nullptr && (buffer = uu_buffer_create(0)) == nullptr)
        EventLogAbortOutOfMemory(kSource, 94);
    if (templ == nullptr)
        return buffer;
    const char* p = templ;
    while (*p != 0) {
        if (*p == '%') {
            const char* close = strchr(p + 1, '%');
            if (close == nullptr) {
                // Without a closing mark this one is literal text, and scanning goes on right
                // behind it.
                Append(buffer, "%", 1, 73);
                ++p;
            } else if (close == p + 1) {
                Append(buffer, "%", 1, 79);
                p = close + 1;
            } else {
                const TemplateVariable* entry =
                    FindVariable(table, p + 1, static_cast<size_t>(close - p - 1));
                if (entry != nullptr) {
                    AppendValue(buffer, entry);
                } else {
                    // An unknown name stays as written: for "%ab%" the mark goes in first, then
                    // the 3 bytes "ab%".
                    Append(buffer, "%", 1, 82);
                    Append(buffer, p + 1, static_cast<size_t>(close - p), 83);
                }
                p = close + 1;
            }
        } else if (*p == '\\') {
            char next = p[1];
            if (next == 0)
                break;
            int byte = EscapedByte(next);
            if (byte >= 0) {
                char c = static_cast<char>(byte);
                Append(buffer, &c, 1, 26);
            } else {
                // Both characters stay, so in "\%" the mark does not open a reference.
                Append(buffer, p, 2, 26);
            }
            p += 2;
        } else {
            // A run of plain characters goes in at once.
            size_t run = strcspn(p, "%\\");
            Append(buffer, p, run, 100);
            p += run;
        }
    }
    return buffer;
}
