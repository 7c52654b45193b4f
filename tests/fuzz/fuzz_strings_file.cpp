// String tables: any input parses without access outside it, and a table that
// parsed writes back to a text that parses to the same table.
#include "mac/strings_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void Quote(const std::u16string& s, std::string* out)
{
    out->push_back('"');
    for (char16_t c : s) {
        if (c == u'"' || c == u'\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out->push_back(static_cast<char>(c));
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\U%04X", static_cast<unsigned>(c));
            out->append(esc);
        }
    }
    out->push_back('"');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StringsTable table;
    if (!StringsFileParse(data, size, &table))
        return 0;
    std::string text;
    for (const auto& [key, value] : table) {
        Quote(key, &text);
        text += " = ";
        Quote(value, &text);
        text += ";\n";
    }
    StringsTable again;
    Check(StringsFileParse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &again));
    Check(again == table);
    return 0;
}
