// Helpers of the XML tests: owned documents, parsing from a text the helper
// keeps alive, serializing to a string, reading values, and a heap that
// fails on request.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml/xml_file.h"
#include "xml/xml_heap.h"
#include "xml/xml_text.h"

// A test that checks the write-back closes the document itself (release()).
struct DocCloser
{
    void operator()(XmlDocument* doc) const { (void)XmlCloseDocument(doc); }
};
using DocPtr = std::unique_ptr<XmlDocument, DocCloser>;

inline DocPtr NewDoc(uint32_t entityMode = 0)
{
    DocPtr doc(XmlCreateDocument(entityMode));
    EXPECT_NE(doc, nullptr);
    return doc;
}

// A document parsed from its own copy of the text (the document borrows it).
struct Parsed
{
    std::shared_ptr<std::string> text;
    DocPtr doc;
    int result = XML_FAILED;
    _XML_NODE* root() const { return XmlGetRoot(doc.get()); }
};

inline Parsed Parse(const std::string& text, uint32_t entityMode = 0)
{
    Parsed p;
    p.text = std::make_shared<std::string>(text);
    p.doc = NewDoc(entityMode);
    p.result = XmlParseMemory(p.doc.get(), p.text->data(), p.text->size());
    return p;
}

// The serializer's text of node (NULL: the declaration alone); the result
// code in *result when given.
inline std::string Write(XmlDocument* doc, _XML_NODE* node, int* result = nullptr)
{
    uint32_t size = 0;
    int r = XmlWriteToBuffer(doc, node, nullptr, &size);
    if (r != XML_BUFFER_TOO_SMALL) {
        if (result != nullptr)
            *result = r;
        return {};
    }
    std::string out(size, '\0');
    r = XmlWriteToBuffer(doc, node, out.data(), &size);
    if (result != nullptr)
        *result = r;
    out.resize(size > 0 ? size - 1 : 0);
    return out;
}

// The decoded value, or "<unreadable>".
inline std::wstring Value(XmlDocument* doc, _XML_NODE* node)
{
    uint32_t size = 0;
    if (XmlGetNodeValue(doc, node, nullptr, &size) != XML_OK)
        return L"<unreadable>";
    std::wstring out(size, L'\0');
    if (XmlGetNodeValue(doc, node, out.data(), &size) != XML_OK)
        return L"<unreadable>";
    out.resize(size - 1);
    return out;
}

inline std::wstring Attr(XmlDocument* doc, _XML_NODE* element, const wchar_t* name)
{
    wchar_t* v = XmlGetAttributeAlloc(doc, element, name);
    if (v == nullptr)
        return L"<none>";
    std::wstring out(v);
    XmlFree(v);
    return out;
}

// Lets the first `allowed` allocations through and fails the rest, until
// destroyed.
class FailingHeap
{
public:
    explicit FailingHeap(int allowed) : saved_(XmlHeapOps)
    {
        left_ = allowed;
        XmlHeapOps.allocate = [](size_t n) { return Take() ? std::malloc(n) : nullptr; };
        XmlHeapOps.reallocate = [](void* p, size_t n) { return Take() ? std::realloc(p, n) : nullptr; };
    }
    ~FailingHeap() { XmlHeapOps = saved_; }
    FailingHeap(const FailingHeap&) = delete;
    FailingHeap& operator=(const FailingHeap&) = delete;

private:
    static bool Take() { return left_-- > 0; }
    static inline int left_ = 0;
    XmlHeapTable saved_;
};

inline std::wstring Widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}
