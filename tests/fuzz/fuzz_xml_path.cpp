// Paths and attribute filters of arbitrary text, found and created in a
// small document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml/xml_file.h"
#include "xml/xml_heap.h"
#include "xml/xml_path.h"
#include "xml/xml_text.h"

// Turns the input after its first byte into a wide path, runs it through the filter parser and
// then looks it up in a small fixed document. The first byte picks one of six modes and, by bit 3,
// the prefix flag. A found node that is not an element traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t mode = data[0] % 6;
    const int ignorePrefix = (data[0] >> 3) & 1;
    std::wstring path;
    // A zero byte becomes a backslash, since it would otherwise end the path at c_str().
    for (size_t i = 1; i < size; ++i)
        path += data[i] == 0 ? L'\\' : static_cast<wchar_t>(data[i]);

    XmlWideBuffer name{nullptr, 0};
    XmlWideBuffer value{nullptr, 0};
    const wchar_t* cursor = path.c_str();
    int filters = 0;
    // The cap of 1000 ends the loop even if the cursor stops advancing.
    while (cursor != nullptr && XmlParseFilter(&cursor, &name, &value, nullptr) && ++filters < 1000) {
    }
    XmlFree(name.data);
    XmlFree(value.data);

    static const char kText[] = "<r><SECTION ID=\"02000104\" N=\"a;b\"><SETTINGS></SETTINGS></SECTION>"
                                "<ns:X Y=\"1\"></ns:X></r>";
    XmlDocument* doc = XmlCreateDocument(0);
    if (doc == nullptr || XmlParseMemory(doc, kText, sizeof kText - 1) != XML_OK)
        __builtin_trap();
    _XML_NODE* found = XmlFindPath(doc, nullptr, path.c_str(), mode, ignorePrefix);
    if (found != nullptr && found->type != XML_NODE_ELEMENT)
        __builtin_trap();
    uint32_t written = 0;
    // The size query answers XML_BUFFER_TOO_SMALL; the walk is what is exercised.
    (void)XmlWriteToBuffer(doc, XmlGetRoot(doc), nullptr, &written);
    XmlFreeDocument(doc);
    return 0;
}
