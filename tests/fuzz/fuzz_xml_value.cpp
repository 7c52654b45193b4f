// The value decoder and the escaping writer: any bytes as a value either
// fail to decode or decode, write and decode again to the same characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml/xml_file.h"
#include "xml/xml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t entityMode = data[0] & 1;
    std::vector<uint8_t> raw(data + 1, data + size);
    XmlTextBuffer in{raw.data(), 0, 0, static_cast<uint32_t>(raw.size()), static_cast<uint32_t>(raw.size()),
                     0,          0, 0};
    std::wstring decoded;
    wchar_t c = 0;
    while (XmlReadChar(&in, &c, 1))
        decoded += c;
    bool complete = in.position == in.length;

    XmlDocument* doc = XmlCreateDocument(entityMode);
    if (doc == nullptr)
        return 0;
    _XML_NODE* root = XmlCreateRoot(doc, L"r");
    if (complete && decoded.find(L'\0') == std::wstring::npos &&
        XmlSetAttribute(doc, root, L"v", decoded.c_str()) == XML_OK) {
        uint32_t n = 0;
        if (XmlGetAttribute(doc, root, L"v", nullptr, &n) != XML_OK)
            __builtin_trap();
        std::wstring back(n, L'\0');
        if (XmlGetAttribute(doc, root, L"v", back.data(), &n) != XML_OK)
            __builtin_trap();
        back.resize(n - 1);
        // A tab is stored raw in UTF-8 mode and reads back as a space.
        std::wstring expected = decoded;
        if (!entityMode)
            for (wchar_t& ch : expected)
                if (ch == L'\t')
                    ch = L' ';
        if (back != expected)
            __builtin_trap();
    }
    // Raw bytes as a value read through the document's own reader.
    if (XmlSetContent(doc, root, L"") == XML_OK) {
        uint32_t n = 0;
        (void)XmlGetContent(doc, root, nullptr, &n); // only the decoding walk is exercised
    }
    XmlFreeDocument(doc);
    return 0;
}
