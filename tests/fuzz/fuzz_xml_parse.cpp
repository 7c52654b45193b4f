// The XML parser over arbitrary text: what parses and writes with 0 must
// parse again, every value is read, and nothing reads past the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml/xml_file.h"
#include "xml/xml_heap.h"
#include "xml/xml_text.h"

namespace {

// Parses the input after its first byte, reads the value of each non-element node, then writes the
// tree and parses the written text again. Bit 0 of the first byte sets the entity mode of both
// documents, and bit 1 goes to the second parse. A trap marks a failed round trip or a size query
// that disagrees with the read or write after it.
void ReadValues(XmlDocument* doc, _XML_NODE* node)
{
    for (_XML_NODE* n = node->firstChild; n != nullptr; n = n->next) {
        uint32_t size = 0;
        if (n->type != XML_NODE_ELEMENT && XmlGetNodeValue(doc, n, nullptr, &size) == XML_OK) {
            std::vector<wchar_t> out(size);
            if (XmlGetNodeValue(doc, n, out.data(), &size) != XML_OK)
                __builtin_trap();
        }
        if (n->type == XML_NODE_ELEMENT)
            ReadValues(doc, n);
    }
}

std::string WriteAll(XmlDocument* doc, int* result)
{
    uint32_t size = 0;
    *result = XmlWriteToBuffer(doc, XmlGetRoot(doc), nullptr, &size);
    // A size query has to answer XML_BUFFER_TOO_SMALL; any other result goes back to the caller
    // with an empty string.
    if (*result != XML_BUFFER_TOO_SMALL)
        return {};
    std::string text(size, '\0');
    uint32_t written = size;
    *result = XmlWriteToBuffer(doc, XmlGetRoot(doc), text.data(), &written);
    if (*result == XML_OK && written != size)
        __builtin_trap();
    // The size counts the terminator, which must not reach the second parse.
    text.resize(written - 1);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t entityMode = data[0] & 1;
    std::vector<uint8_t> text(data + 1, data + size); // exactly sized: no terminator to lean on
    XmlDocument* doc = XmlCreateDocument(entityMode);
    if (doc == nullptr)
        return 0;
    if (XmlParseMemory(doc, text.data(), text.size()) == XML_OK) {
        ReadValues(doc, XmlGetRoot(doc));
        int result = XML_FAILED;
        std::string written = WriteAll(doc, &result);
        if (result == XML_OK) {
            XmlDocument* again = XmlCreateDocument(entityMode);
            if (XmlParseMemoryCopy(again, written.data(), written.size(), data[0] & 2) != XML_OK)
                __builtin_trap();
            int second = XML_FAILED;
            // Only the result matters here; the two texts are not compared.
            WriteAll(again, &second);
            if (second != XML_OK)
                __builtin_trap();
            XmlFreeDocument(again);
        }
    } else if (XmlGetRoot(doc) != nullptr) {
        // A failed parse must leave the document without a root.
        __builtin_trap();
    }
    XmlFreeDocument(doc);
    return 0;
}
