// Template expansion: any template expands without access outside it, and
// text without marks or escapes is copied unchanged.
#include "platform/template_expander.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A non-null text is stored whatever the type, and a TEMPLATE_TEXT entry keeps even a null text,
// as "f" does. Otherwise all 64 bits are written, whatever width the type names.
TemplateVariable Entry(const char* name, uint32_t type, uint64_t bits, const char* text)
{
    TemplateVariable v{name, type, {}};
    if (type == TEMPLATE_TEXT || text != nullptr)
        v.value.text = text;
    else
        v.value.u64 = bits;
    return v;
}

const TemplateVariable kTable[] = {
    Entry("a", TEMPLATE_INT32, 0xffffffffu, nullptr),
    Entry("b", TEMPLATE_UINT32, 7, nullptr),
    Entry("c", TEMPLATE_INT64, 0x8000000000000000ull, nullptr),
    Entry("d", TEMPLATE_UINT64, UINT64_MAX, nullptr),
    Entry("e", TEMPLATE_TEXT, 0, "text with % and \\ inside"),
    Entry("f", TEMPLATE_TEXT, 0, nullptr),
    Entry("g", 9, 0, "never"),
    Entry("ProductName", TEMPLATE_TEXT, 0, "Product"),
    Entry(nullptr, TEMPLATE_END, 0, nullptr),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string templ(reinterpret_cast<const char*>(data), size);
    templ = templ.c_str(); // the template ends at its first NUL
    // Exactly the text plus its NUL, so that a read one byte past the terminator already leaves
    // the allocation.
    char* exact = static_cast<char*>(malloc(templ.size() + 1));
    memcpy(exact, templ.c_str(), templ.size() + 1);

    uu_buffer* given = nullptr;
    // This byte is also the template's first character: '%' is 0x25, which is odd, so a template
    // that starts with a mark is appended to a given buffer.
    if (size > 0 && (data[0] & 1) != 0) {
        given = uu_buffer_create(0);
        uu_buffer_append_str(given, "prefix");
    }
    size_t before = given != nullptr ? uu_buffer_length(given) : 0;
    uu_buffer* out = FormatTemplate(given, exact, kTable);
    // A given buffer has to come back as the result, so freeing out alone is enough in both modes.
    Check(out != nullptr && (given == nullptr || out == given));
    // The terminator lies just behind the counted bytes, which start at skip.
    Check(out->data == nullptr || out->data[out->skip + out->len] == 0);
    if (templ.find_first_of("%\\") == std::string::npos)
        Check(uu_buffer_length(out) - before == templ.size() &&
              memcmp(uu_buffer_data(out) + before, templ.data(), templ.size()) == 0);
    uu_buffer_free(out);
    free(exact);
    return 0;
}
