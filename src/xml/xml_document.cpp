/*
 * Stores an XML document as a tree of pool nodes in which elements, attributes and contents share
 * one child list per parent. A node holds its value as a byte range of a text buffer: setters
 * append escaped text to the document's values buffer and then point the node at it, and getters
 * decode the range on demand. Copies between documents carry the stored bytes over, while a clone
 * inside one document shares the range. Append hints speed up adding children, and the code that
 * returns nodes to the pool clears them because they hold raw node pointers.
 */
#include "xml/xml_document.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "base/tu_string.h"
#include "xml/xml_heap.h"
#include "xml/xml_internal.h"
#include "xml/xml_path.h"

using namespace xml_detail;

namespace {

// Starting capacity in bytes of the values buffer; CopyValueNode enlarges it through GrowBuffer
// when a value does not fit.
constexpr uint32_t kValuesBlock = 4096;
constexpr uint32_t kFirstPoolBlock = 8;
// Values of more than this many bytes are not reported by XmlWalkBytes.
constexpr size_t kWalkBufferLimit = 10u * 1024 * 1024;

bool IsValueNode(const _XML_NODE* node)
{
    return node->type == XML_NODE_ATTRIBUTE || node->type == XML_NODE_CONTENT;
}

// A null name accepts the first node of the type. The parent is dereferenced at once, so callers
// check it first.
_XML_NODE* FirstOfType(_XML_NODE* parent, uint32_t type, const wchar_t* name)
{
    for (_XML_NODE* n = parent->firstChild; n != nullptr; n = n->next)
        if (n->type == type && (name == nullptr || NameMatches(n->name, name, false)))
            return n;
    return nullptr;
}

// Gives the address of the null link that ends the list, which is &parent->firstChild for an empty
// list. Storing a node there appends it without a special case for the first child.
_XML_NODE** EndLink(_XML_NODE* parent)
{
    _XML_NODE** link = &parent->firstChild;
    while (*link != nullptr)
        link = &(*link)->next;
    return link;
}

// The next child from the cursor that `accept` takes; the cursor moves past it.
template <class Accept>
_XML_NODE* CursorWalk(_XML_NODE* parent, uintptr_t* cursor, _XML_NODE*** lastLink, Accept accept)
{
    if (parent == nullptr)
        return nullptr;
    _XML_NODE* n;
    // A cursor of 0 starts at the first child, kXmlCursorEnd means the list is used up, and other
    // values are the address of the next node to look at.
    if (cursor == nullptr || *cursor == 0)
        n = parent->firstChild;
    else if (*cursor == kXmlCursorEnd)
        n = nullptr;
    else
        n = reinterpret_cast<_XML_NODE*>(*cursor);
    for (; n != nullptr; n = n->next) {
        if (accept(n)) {
            // The cursor already points past the match, so the caller may delete the returned node
            // and go on, but must not delete the one after it. A match on the last child stores
            // kXmlCursorEnd, since 0 would start the walk again.
            if (cursor != nullptr)
                *cursor = n->next != nullptr ? reinterpret_cast<uintptr_t>(n->next) : kXmlCursorEnd;
            return n;
        }
    }
    if (cursor != nullptr)
        *cursor = kXmlCursorEnd;
    // Set only when nothing matched: the caller gets the link where a new node can be hung. On a
    // match *lastLink keeps its old value.
    if (lastLink != nullptr)
        *lastLink = EndLink(parent);
    return nullptr;
}

// Checks the range before its bytes are read: start not past end, end within the buffer's length.
// A buffer without data passes only for a range ending at 0.
bool SpanValid(XmlDocument* doc, const _XML_NODE* node)
{
    const XmlTextBuffer* buf = SpanBuffer(doc, node);
    return node->valueStart <= node->valueEnd && node->valueEnd <= buf->length &&
           (buf->data != nullptr || node->valueEnd == 0);
}

// Decodes twice: the first pass only counts, giving the size with the terminator, and the second
// fills a block of exactly that size. The caller owns the result and releases it with XmlFree.
wchar_t* ValueAlloc(XmlDocument* doc, _XML_NODE* node)
{
    if (node == nullptr)
        return nullptr;
    uint32_t size = 0;
    if (XmlGetNodeValue(doc, node, nullptr, &size) != XML_OK)
        return nullptr;
    auto* out = static_cast<wchar_t*>(XmlAlloc(static_cast<size_t>(size) * sizeof(wchar_t)));
    if (out == nullptr)
        return nullptr;
    if (XmlGetNodeValue(doc, node, out, &size) != XML_OK) {
        XmlFree(out);
        return nullptr;
    }
    return out;
}

// Must run when nodes go back to the pool: AppendChild reads hint.last, which could otherwise be a
// freed or reused node. All hints are dropped because finding the affected ones would need a
// search.
void ForgetAppends(XmlDocument* doc)
{
    for (XmlDocument::AppendHint& hint : doc->appendHints)
        hint = {nullptr, nullptr};
}

constexpr size_t kAppendHints = sizeof XmlDocument::appendHints / sizeof XmlDocument::appendHints[0];

// Puts the parent's hint first, dropping the least recently used one.
void NoteAppend(XmlDocument* doc, _XML_NODE* parent, _XML_NODE* node)
{
    XmlDocument::AppendHint* hints = doc->appendHints;
    size_t i = 0;
    // Stops at the parent's own slot or at the last slot, whose hint is then overwritten. With
    // parents A, B, C in the slots and an append to C, i stops at 2 and the order becomes C, A, B.
    while (i + 1 < kAppendHints && hints[i].parent != parent)
        ++i;
    for (; i > 0; --i)
        hints[i] = hints[i - 1];
    hints[0] = {parent, node};
}

// Frees a chain of siblings and everything below them.
void FreeChain(XmlDocument* doc, _XML_NODE* pending)
{
    ForgetAppends(doc);
    while (pending != nullptr) {
        _XML_NODE* n = pending;
        pending = n->next;
        // The children are spliced in front of the remaining siblings before their parent is
        // freed. For A with children a1 and a2, followed by B, the order freed is A, a1, a2, B.
        if (n->firstChild != nullptr) {
            _XML_NODE* tail = n->firstChild;
            while (tail->next != nullptr)
                tail = tail->next;
            tail->next = pending;
            pending = n->firstChild;
        }
        MemoryStoreFree(&doc->pool, n);
    }
}

// A node counts as lying within itself, so copying an element into itself is caught as well.
bool Within(const _XML_NODE* node, const _XML_NODE* ancestor)
{
    for (const _XML_NODE* p = node; p != nullptr; p = p->parent)
        if (p == ancestor)
            return true;
    return false;
}

// A copy into the source's own subtree would walk the nodes it is adding.
bool CopiesIntoItself(XmlDocument* dst, const _XML_NODE* target, XmlDocument* src, const _XML_NODE* from)
{
    return dst == src && Within(target, from);
}

// Copies the stored bytes as they are, without decoding and escaping again. An attribute of the
// same name, or the content, that the target already has is pointed at the new bytes instead of
// being doubled.
bool CopyValueNode(XmlDocument* dst, _XML_NODE* dstElement, XmlDocument* src, _XML_NODE* node)
{
    if (!SpanValid(src, node))
        return false;
    XmlTextBuffer* from = SpanBuffer(src, node);
    uint32_t n = node->valueEnd - node->valueStart;
    XmlTextBuffer* values = &dst->values;
    values->position = values->length;
    // Compared by subtraction, because values->length + n could wrap in 32 bits.
    if (n > kMaxTextLength - values->length)
        return false;
    // One GrowBuffer call need not be enough for a large value, so the room is measured again
    // after each.
    while (values->capacity - values->position < n)
        if (!GrowBuffer(values))
            return false;
    // Read the source only now: it may be the buffer that just grew.
    if (n > 0)
        std::memcpy(values->data + values->position, from->data + node->valueStart, n);
    uint32_t start = values->position;
    values->position += n;
    values->length += n;
    return SetValueSpan(dst, dstElement, node->type, node->name, start, values->position) == XML_OK;
}

bool CopyElementAt(XmlDocument* dst, _XML_NODE* dstParent, const wchar_t* name, XmlDocument* src,
                   _XML_NODE* srcElement, uint32_t mode, uint32_t depth, _XML_NODE** out);

// Attributes and contents are merged into the target and elements are copied recursively; depth is
// that of dstElement.
bool CopyChildrenAt(XmlDocument* dst, _XML_NODE* dstElement, XmlDocument* src, _XML_NODE* srcElement,
                    uint32_t depth)
{
    // Remembers where the old children end, so that a failure can drop the nodes added after it.
    // Values replaced on attributes that were already there are not put back.
    _XML_NODE* last = LastChild(dstElement);
    for (_XML_NODE* child = srcElement->firstChild; child != nullptr; child = child->next) {
        bool ok = true;
        if (child->type == XML_NODE_ELEMENT) {
            _XML_NODE* copy = nullptr;
            ok = CopyElementAt(dst, dstElement, child->name, src, child, 1, depth + 1, &copy);
        } else if (IsValueNode(child)) {
            ok = CopyValueNode(dst, dstElement, src, child);
        }
        if (!ok) {
            FreeChildrenAfter(dst, dstElement, last);
            return false;
        }
    }
    return true;
}

bool CopyElementAt(XmlDocument* dst, _XML_NODE* dstParent, const wchar_t* name, XmlDocument* src,
                   _XML_NODE* srcElement, uint32_t mode, uint32_t depth, _XML_NODE** out)
{
    // Tested before anything is created; this also bounds the mutual recursion with
    // CopyChildrenAt.
    if (depth > kXmlMaxDepth)
        return false;
    _XML_NODE* last = LastChild(dstParent);
    _XML_NODE* element = XmlFindOrCreateChild(dst, dstParent, name, mode, 0);
    if (element == nullptr)
        return false;
    // XmlFindOrCreateChild may return an element that was already there. A new one is the node
    // right after the former last child, or the first child if the list was empty. Only a new one
    // may be deleted on failure.
    bool created = (last != nullptr ? last->next : dstParent->firstChild) == element;
    if (!CopyChildrenAt(dst, element, src, srcElement, depth)) {
        if (created)
            (void)XmlDeleteNode(dst, element); // just appended: it is in the list
        return false;
    }
    *out = element;
    return true;
}

// The copy shares the original's byte range, which works because both nodes belong to one
// document. Setting a value later appends new bytes and moves only that node's range, so the other
// keeps its text. The recursion has no depth check; XmlCloneSubtree makes it beforehand.
_XML_NODE* CloneAt(XmlDocument* doc, _XML_NODE* newParent, _XML_NODE* node)
{
    _XML_NODE* copy = NewNode(doc, node->type, node->name, newParent);
    if (copy == nullptr)
        return nullptr;
    copy->valueInValues = node->valueInValues;
    copy->valueStart = node->valueStart;
    copy->valueEnd = node->valueEnd;
    AppendChild(doc, newParent, copy);
    for (_XML_NODE* child = node->firstChild; child != nullptr; child = child->next)
        if (CloneAt(doc, copy, child) == nullptr)
            return nullptr;
    return copy;
}

struct WalkState
{
    XmlDocument* doc;
    XmlWalkCallback callback;
    void* context;
    // Short values are decoded here without an allocation. Once buffer points elsewhere it is a
    // heap block that XmlWalkBytes must free.
    wchar_t local[25];
    wchar_t* buffer;
    uint32_t capacity;
};

// Names are reported without their terminator, unlike values.
void ReportName(WalkState& s, const wchar_t* name)
{
    s.callback(s.context, reinterpret_cast<const uint8_t*>(name),
               static_cast<uint32_t>(std::wcslen(name) * sizeof(wchar_t)));
}

// Reports the element's name, then name and value of each attribute and content, and only then
// descends into child elements. The two passes keep an element's own values ahead of its children
// even when they are mixed in the list.
bool WalkAt(WalkState& s, _XML_NODE* element, uint32_t level)
{
    if (level > kXmlMaxDepth)
        return false;
    ReportName(s, element->name);
    for (_XML_NODE* n = element->firstChild; n != nullptr; n = n->next) {
        if (!IsValueNode(n))
            continue;
        ReportName(s, n->name);
        uint32_t size = 0;
        if (XmlGetNodeValue(s.doc, n, nullptr, &size) != XML_OK)
            return false;
        if (size > s.capacity) {
            // Twice the needed size is taken, so slightly longer values later fit too. The limit
            // is tested on the doubled size: a value taking more than 5 MiB itself ends the walk
            // with a failure, after earlier reports have gone out. The old contents need no
            // copying, as each value overwrites the buffer.
            size_t bytes = 2 * static_cast<size_t>(size) * sizeof(wchar_t);
            if (bytes > kWalkBufferLimit)
                return false;
            auto* bigger = static_cast<wchar_t*>(XmlAlloc(bytes));
            if (bigger == nullptr)
                return false;
            if (s.buffer != s.local)
                XmlFree(s.buffer);
            s.buffer = bigger;
            s.capacity = 2 * size;
        }
        // XmlGetNodeValue replaces the capacity passed in with the length used, so it works on a
        // copy. That length includes the terminator, so an empty value is reported as one null
        // character.
        uint32_t room = s.capacity;
        if (XmlGetNodeValue(s.doc, n, s.buffer, &room) != XML_OK)
            return false;
        s.callback(s.context, reinterpret_cast<const uint8_t*>(s.buffer),
                   static_cast<uint32_t>(room * sizeof(wchar_t)));
    }
    for (_XML_NODE* n = element->firstChild; n != nullptr; n = n->next)
        if (n->type == XML_NODE_ELEMENT && !WalkAt(s, n, level + 1))
            return false;
    return true;
}

} // namespace

namespace xml_detail {

// Fills in each field, since the node comes from a pool, and records the parent, but does not link
// the node into the parent's list. That is left to the caller.
_XML_NODE* NewNode(XmlDocument* doc, uint32_t type, const wchar_t* name, _XML_NODE* parent)
{
    auto* node = static_cast<_XML_NODE*>(MemoryStoreAlloc(&doc->pool));
    if (node == nullptr)
        return nullptr;
    node->type = type;
    TuWcsCopy(node->name, kXmlNameSize, name);
    node->valueInValues = 0;
    node->valueStart = 0;
    node->valueEnd = 0;
    node->firstChild = nullptr;
    node->next = nullptr;
    node->parent = parent;
    return node;
}

void AppendChild(XmlDocument* doc, _XML_NODE* parent, _XML_NODE* node)
{
    _XML_NODE** link = nullptr;
    // A usable hint saves the walk to the end of a long list. The node passed in must have a null
    // next, as it becomes the new end.
    for (const XmlDocument::AppendHint& hint : doc->appendHints) {
        // A list that grew by other means no longer ends at the hint.
        if (hint.parent == parent && hint.last->parent == parent && hint.last->next == nullptr) {
            link = &hint.last->next;
            break;
        }
    }
    *(link != nullptr ? link : EndLink(parent)) = node;
    NoteAppend(doc, parent, node);
}

_XML_NODE* LastChild(_XML_NODE* parent)
{
    _XML_NODE* n = parent->firstChild;
    if (n == nullptr)
        return nullptr;
    while (n->next != nullptr)
        n = n->next;
    return n;
}

// Does not unlink the node from its parent's list; the caller has to do that.
void FreeSubtree(XmlDocument* doc, _XML_NODE* node)
{
    _XML_NODE* children = node->firstChild;
    ForgetAppends(doc);
    MemoryStoreFree(&doc->pool, node);
    FreeChain(doc, children);
}

// With a null `after` all children go. The list is cut before the chain is freed, so the parent is
// left with a valid, shorter list.
void FreeChildrenAfter(XmlDocument* doc, _XML_NODE* parent, _XML_NODE* after)
{
    _XML_NODE** link = after != nullptr ? &after->next : &parent->firstChild;
    _XML_NODE* chain = *link;
    *link = nullptr;
    FreeChain(doc, chain);
}

// Counts elements up to, but not including, the node without a parent. The root element has depth
// 1, its child elements 2, and an attribute of the root 1, because only elements count.
uint32_t NodeDepth(const _XML_NODE* node)
{
    uint32_t depth = 0;
    for (const _XML_NODE* n = node; n != nullptr && n->parent != nullptr; n = n->parent)
        if (n->type == XML_NODE_ELEMENT)
            ++depth;
    return depth;
}

// Walks the subtree in document order through the parent links, without recursion, and stops at
// the first node that is too deep. With levels = 1, an element holding only attributes gives
// false; adding one child element makes the depth 2 and the answer true.
bool SubtreeDeeperThan(const _XML_NODE* node, uint32_t levels)
{
    auto level = [](const _XML_NODE* n) { return n->type == XML_NODE_ELEMENT ? 1u : 0u; };
    const _XML_NODE* cur = node;
    uint32_t depth = level(cur);
    for (;;) {
        if (depth > levels)
            return true;
        if (cur->firstChild != nullptr) {
            cur = cur->firstChild;
            depth += level(cur);
            continue;
        }
        // Climbs until a node has a next sibling, taking back each level on the way. Stopping at
        // `node` keeps the walk from moving on to the siblings of the subtree's top.
        while (cur != node && cur->next == nullptr) {
            depth -= level(cur);
            cur = cur->parent;
        }
        if (cur == node)
            return false;
        depth -= level(cur);
        cur = cur->next;
        depth += level(cur);
    }
}

bool NameMatches(const wchar_t* nodeName, const wchar_t* name, bool ignorePrefix)
{
    if (name == nullptr)
        return false;
    // Only the node's name loses its prefix. A node "a:Item" then matches "Item", but not
    // "a:Item".
    if (ignorePrefix) {
        const wchar_t* colon = std::wcschr(nodeName, L':');
        if (colon != nullptr)
            nodeName = colon + 1;
    }
    return TuWcsCaseCmp(nodeName, name) == 0;
}

// Writes behind the bytes in use, so ranges held by other nodes stay intact. Empty text gives
// start == end. No node refers to the new bytes until SetValueSpan is called.
bool AppendEscapedValue(XmlDocument* doc, const wchar_t* text, uint32_t* start, uint32_t* end)
{
    XmlTextBuffer* values = &doc->values;
    values->position = values->length;
    *start = values->position;
    for (const wchar_t* p = text; *p != 0; ++p)
        if (!PutEscaped(values, static_cast<uint32_t>(*p)))
            return false;
    *end = values->position;
    return true;
}

XmlResult SetValueSpan(XmlDocument* doc, _XML_NODE* element, uint32_t type, const wchar_t* name,
                       uint32_t start, uint32_t end)
{
    _XML_NODE** link = &element->firstChild;
    for (; *link != nullptr; link = &(*link)->next) {
        _XML_NODE* n = *link;
        // An element gets one content node at most through here, whatever its name, and for
        // attributes the first match is updated. The bytes of the old value stay in the buffer.
        if (n->type == type && (type == XML_NODE_CONTENT || NameMatches(n->name, name, false))) {
            n->valueInValues = 1;
            n->valueStart = start;
            n->valueEnd = end;
            return XML_OK;
        }
    }
    // The loop ended on the null link, so the new node is hung there as last child. No hint is
    // noted: an older hint for this element now has a non-null next, and AppendChild passes it
    // over.
    _XML_NODE* node = NewNode(doc, type, type == XML_NODE_CONTENT ? kContentName : name, element);
    if (node == nullptr)
        return XML_FAILED;
    node->valueInValues = 1;
    node->valueStart = start;
    node->valueEnd = end;
    *link = node;
    return XML_OK;
}

void DestroyDocument(XmlDocument* doc)
{
    // Source text that the document only borrows is left to its owner.
    if (doc->source.ownsData)
        XmlFree(doc->source.data);
    XmlFree(doc->values.data);
    // The document was built by placement new in a block from XmlAlloc, so the destructor is
    // called by hand before the block is released.
    doc->~XmlDocument();
    XmlFree(doc);
}

} // namespace xml_detail

XmlDocument* XmlCreateDocument(uint32_t entityMode)
{
    void* block = XmlAlloc(sizeof(XmlDocument));
    if (block == nullptr)
        return nullptr;
    auto* doc = new (block) XmlDocument();
    doc->values.data = static_cast<uint8_t*>(XmlAlloc(kValuesBlock));
    if (doc->values.data == nullptr) {
        DestroyDocument(doc);
        return nullptr;
    }
    doc->values.capacity = kValuesBlock;
    doc->values.growable = 1;
    doc->source.entityMode = entityMode;
    doc->values.entityMode = entityMode;
    doc->output.entityMode = entityMode;
    MemoryStoreInit(&doc->pool, sizeof(_XML_NODE), kFirstPoolBlock);
    return doc;
}

_XML_NODE* XmlGetRoot(XmlDocument* doc)
{
    return doc != nullptr ? doc->pseudoRoot.firstChild : nullptr;
}

_XML_NODE* XmlCreateRoot(XmlDocument* doc, const wchar_t* name)
{
    // A document takes one root at a time. Because the slot is known to be empty here, storing a
    // null from a failed NewNode changes nothing.
    if (doc == nullptr || name == nullptr || doc->pseudoRoot.firstChild != nullptr)
        return nullptr;
    _XML_NODE* root = NewNode(doc, XML_NODE_ELEMENT, name, &doc->pseudoRoot);
    doc->pseudoRoot.firstChild = root;
    return root;
}

_XML_NODE* XmlAddChild(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name)
{
    return XmlAddChildHinted(doc, parent, name, nullptr);
}

// The hint is the child the caller added last. It is used only while it is still the end of this
// parent's list; otherwise the append takes the normal way, so an outdated hint costs time, not
// order. The hint must not have been freed.
_XML_NODE* XmlAddChildHinted(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name, _XML_NODE* hint)
{
    if (doc == nullptr || parent == nullptr || name == nullptr)
        return nullptr;
    _XML_NODE* node = NewNode(doc, XML_NODE_ELEMENT, name, parent);
    if (node == nullptr)
        return nullptr;
    if (hint != nullptr && hint->parent == parent && hint->next == nullptr) {
        hint->next = node;
        NoteAppend(doc, parent, node);
    } else {
        AppendChild(doc, parent, node);
    }
    return node;
}

XmlResult XmlSetAttribute(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, const wchar_t* text)
{
    if (doc == nullptr || element == nullptr || name == nullptr || text == nullptr)
        return XML_FAILED;
    uint32_t start = 0;
    uint32_t end = 0;
    // The text is written before the node is touched, so if escaping fails the attribute keeps its
    // old value.
    if (!AppendEscapedValue(doc, text, &start, &end))
        return XML_FAILED;
    return SetValueSpan(doc, element, XML_NODE_ATTRIBUTE, name, start, end);
}

XmlResult XmlSetContent(XmlDocument* doc, _XML_NODE* element, const wchar_t* text)
{
    if (doc == nullptr || element == nullptr || text == nullptr)
        return XML_FAILED;
    uint32_t start = 0;
    uint32_t end = 0;
    if (!AppendEscapedValue(doc, text, &start, &end))
        return XML_FAILED;
    return SetValueSpan(doc, element, XML_NODE_CONTENT, kContentName, start, end);
}

// With a null out, only *size is set, to the characters needed including the terminator. Otherwise
// *size is the capacity on entry and the length used on success. A value of three characters
// yields 4, and a buffer of 3 fails when the terminator is due. On failure *size is unchanged,
// though out may be partly filled.
XmlResult XmlGetNodeValue(XmlDocument* doc, _XML_NODE* node, wchar_t* out, uint32_t* size)
{
    if (doc == nullptr || node == nullptr || size == nullptr || !IsValueNode(node) || !SpanValid(doc, node))
        return XML_FAILED;
    const uint8_t* data = SpanBuffer(doc, node)->data;
    uint32_t pos = node->valueStart;
    uint32_t count = 0;
    for (;;) {
        uint32_t c = 0;
        Decoded d = DecodeNext(data, pos, node->valueEnd, c);
        if (d == Decoded::End)
            break;
        if (d == Decoded::Bad)
            return XML_FAILED;
        if (out != nullptr) {
            if (count >= *size)
                return XML_FAILED;
            out[count] = static_cast<wchar_t>(c);
        }
        ++count;
    }
    if (out != nullptr) {
        if (count >= *size)
            return XML_FAILED;
        out[count] = 0;
    }
    *size = count + 1;
    return XML_OK;
}

XmlResult XmlGetAttribute(XmlDocument* doc, _XML_NODE* element, const wchar_t* name, wchar_t* out,
                          uint32_t* size)
{
    if (element == nullptr || name == nullptr)
        return XML_FAILED;
    _XML_NODE* attr = FirstOfType(element, XML_NODE_ATTRIBUTE, name);
    return attr != nullptr ? XmlGetNodeValue(doc, attr, out, size) : XML_FAILED;
}

wchar_t* XmlGetAttributeAlloc(XmlDocument* doc, _XML_NODE* element, const wchar_t* name)
{
    if (element == nullptr || name == nullptr)
        return nullptr;
    return ValueAlloc(doc, FirstOfType(element, XML_NODE_ATTRIBUTE, name));
}

XmlResult XmlGetContent(XmlDocument* doc, _XML_NODE* element, wchar_t* out, uint32_t* size)
{
    _XML_NODE* content = XmlGetContentNode(element, nullptr);
    return content != nullptr ? XmlGetNodeValue(doc, content, out, size) : XML_FAILED;
}

wchar_t* XmlGetContentAlloc(XmlDocument* doc, _XML_NODE* element)
{
    return ValueAlloc(doc, XmlGetContentNode(element, nullptr));
}

// Null covers a missing child, a child without content and a failed allocation alike.
wchar_t* XmlGetChildContentAlloc(XmlDocument* doc, _XML_NODE* parent, const wchar_t* name, int ignorePrefix)
{
    _XML_NODE* child = XmlFindChild(parent, name, nullptr, ignorePrefix);
    return child != nullptr ? XmlGetContentAlloc(doc, child) : nullptr;
}

_XML_NODE* XmlFindAttribute(_XML_NODE* element, const wchar_t* name, uintptr_t* cursor, _XML_NODE*** lastLink)
{
    if (name == nullptr)
        return nullptr;
    // Calling again with the same cursor finds further attributes of the same name.
    return CursorWalk(element, cursor, lastLink, [name](const _XML_NODE* n) {
        return n->type == XML_NODE_ATTRIBUTE && NameMatches(n->name, name, false);
    });
}

_XML_NODE* XmlGetContentNode(_XML_NODE* element, _XML_NODE*** lastLink)
{
    return CursorWalk(element, nullptr, lastLink,
                      [](const _XML_NODE* n) { return n->type == XML_NODE_CONTENT; });
}

_XML_NODE* XmlFindChild(_XML_NODE* parent, const wchar_t* name, uintptr_t* cursor, int ignorePrefix)
{
    if (name == nullptr)
        return nullptr;
    return CursorWalk(parent, cursor, nullptr, [name, ignorePrefix](const _XML_NODE* n) {
        return n->type == XML_NODE_ELEMENT && NameMatches(n->name, name, ignorePrefix != 0);
    });
}

// Returns nodes of every type, attributes and contents included; XmlNextChildElement skips those.
_XML_NODE* XmlNextChild(_XML_NODE* parent, uintptr_t* cursor, _XML_NODE*** lastLink)
{
    return CursorWalk(parent, cursor, lastLink, [](const _XML_NODE*) { return true; });
}

_XML_NODE* XmlNextChildElement(_XML_NODE* parent, uintptr_t* cursor)
{
    return CursorWalk(parent, cursor, nullptr,
                      [](const _XML_NODE* n) { return n->type == XML_NODE_ELEMENT; });
}

// The index is zero-based and counts attributes and contents too, so it is not an element index.
// Past the end the result is null.
_XML_NODE* XmlGetChildAt(_XML_NODE* parent, uint32_t index)
{
    if (parent == nullptr)
        return nullptr;
    _XML_NODE* n = parent->firstChild;
    for (; n != nullptr && index > 0; --index)
        n = n->next;
    return n;
}

uint32_t XmlCountChildren(_XML_NODE* node)
{
    uint32_t count = 0;
    for (_XML_NODE* n = node != nullptr ? node->firstChild : nullptr; n != nullptr; n = n->next)
        ++count;
    return count;
}

uint32_t XmlCountAttributes(_XML_NODE* node)
{
    uint32_t count = 0;
    for (_XML_NODE* n = node != nullptr ? node->firstChild : nullptr; n != nullptr; n = n->next)
        count += n->type == XML_NODE_ATTRIBUTE;
    return count;
}

uint32_t XmlCountChildElements(_XML_NODE* node, const wchar_t* name)
{
    uint32_t count = 0;
    for (_XML_NODE* n = node != nullptr ? node->firstChild : nullptr; n != nullptr; n = n->next)
        count += n->type == XML_NODE_ELEMENT && (name == nullptr || NameMatches(n->name, name, false));
    return count;
}

XmlResult XmlDeleteNode(XmlDocument* doc, _XML_NODE* node)
{
    if (doc == nullptr || node == nullptr)
        return XML_FAILED;
    XmlFreeChildren(doc, node);
    // A node without a parent, such as the pseudo root, cannot be unlinked: its children are gone
    // by now, but the node stays and the answer is XML_FAILED.
    if (node->parent == nullptr)
        return XML_FAILED;
    // Walking the links rather than the nodes lets the first child be removed the same way as a
    // later one.
    for (_XML_NODE** link = &node->parent->firstChild; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            ForgetAppends(doc);
            MemoryStoreFree(&doc->pool, node);
            return XML_OK;
        }
    }
    return XML_FAILED;
}

void XmlFreeChildren(XmlDocument* doc, _XML_NODE* node)
{
    if (doc == nullptr || node == nullptr)
        return;
    FreeChildrenAfter(doc, node, nullptr);
}

// The pseudo root itself stays, so XmlCreateRoot can be called again. The values buffer keeps its
// bytes.
void XmlClear(XmlDocument* doc)
{
    if (doc != nullptr)
        XmlFreeChildren(doc, &doc->pseudoRoot);
}

void XmlDiscardAll(XmlDocument* doc)
{
    if (doc == nullptr)
        return;
    // Empties the output but keeps its buffer for the next use.
    doc->output.position = 0;
    doc->output.length = 0;
    XmlClear(doc);
}

_XML_NODE* XmlCloneSubtree(XmlDocument* doc, _XML_NODE* newParent, _XML_NODE* node)
{
    if (doc == nullptr || newParent == nullptr || node == nullptr)
        return nullptr;
    // CloneAt would keep meeting the nodes it has just added if the target lay inside the source.
    if (Within(newParent, node))
        return nullptr;
    // Element levels still free below newParent; min keeps the unsigned subtraction from wrapping.
    // With newParent at depth 3, the subtree may have up to kXmlMaxDepth - 3 levels. Checking
    // first means that a subtree that is too deep leaves the target untouched.
    uint32_t room = kXmlMaxDepth - std::min(NodeDepth(newParent), kXmlMaxDepth);
    if (SubtreeDeeperThan(node, room))
        return nullptr;
    return CloneAt(doc, newParent, node);
}

XmlResult XmlCopyChildren(XmlDocument* dstDoc, _XML_NODE* dstElement, XmlDocument* srcDoc,
                          _XML_NODE* srcElement)
{
    if (dstDoc == nullptr || dstElement == nullptr || srcDoc == nullptr || srcElement == nullptr ||
        CopiesIntoItself(dstDoc, dstElement, srcDoc, srcElement))
        return XML_FAILED;
    return CopyChildrenAt(dstDoc, dstElement, srcDoc, srcElement, NodeDepth(dstElement)) ? XML_OK
                                                                                         : XML_FAILED;
}

_XML_NODE* XmlCopyElement(XmlDocument* dstDoc, _XML_NODE* dstParent, const wchar_t* name, XmlDocument* srcDoc,
                          _XML_NODE* srcElement, uint32_t mode)
{
    if (dstDoc == nullptr || dstParent == nullptr || name == nullptr || srcDoc == nullptr ||
        srcElement == nullptr || CopiesIntoItself(dstDoc, dstParent, srcDoc, srcElement))
        return nullptr;
    _XML_NODE* out = nullptr;
    // The new element sits one level below dstParent, hence the + 1.
    if (!CopyElementAt(dstDoc, dstParent, name, srcDoc, srcElement, mode, NodeDepth(dstParent) + 1, &out))
        return nullptr;
    return out;
}

// Like XmlCopyChildren, but the attributes and content of srcParent itself are left out. The
// copied elements still bring theirs along.
XmlResult XmlCopyChildElements(XmlDocument* dstDoc, _XML_NODE* dstElement, XmlDocument* srcDoc,
                               _XML_NODE* srcParent)
{
    if (dstDoc == nullptr || dstElement == nullptr || srcDoc == nullptr || srcParent == nullptr ||
        CopiesIntoItself(dstDoc, dstElement, srcDoc, srcParent))
        return XML_FAILED;
    uint32_t depth = NodeDepth(dstElement);
    _XML_NODE* last = LastChild(dstElement);
    for (_XML_NODE* child = srcParent->firstChild; child != nullptr; child = child->next) {
        if (child->type != XML_NODE_ELEMENT)
            continue;
        _XML_NODE* copy = nullptr;
        if (!CopyElementAt(dstDoc, dstElement, child->name, srcDoc, child, 1, depth + 1, &copy)) {
            // Drops the elements appended by the earlier rounds as well, not just the one that
            // failed.
            FreeChildrenAfter(dstDoc, dstElement, last);
            return XML_FAILED;
        }
    }
    return XML_OK;
}

XmlResult XmlCopyAttribute(XmlDocument* dstDoc, _XML_NODE* dstElement, XmlDocument* srcDoc,
                           _XML_NODE* srcNode)
{
    if (dstDoc == nullptr || dstElement == nullptr || srcDoc == nullptr || srcNode == nullptr ||
        srcNode->type != XML_NODE_ATTRIBUTE)
        return XML_FAILED;
    return CopyValueNode(dstDoc, dstElement, srcDoc, srcNode) ? XML_OK : XML_FAILED;
}

XmlResult XmlCopyContent(XmlDocument* dstDoc, _XML_NODE* dstElement, XmlDocument* srcDoc, _XML_NODE* srcNode)
{
    if (dstDoc == nullptr || dstElement == nullptr || srcDoc == nullptr || srcNode == nullptr ||
        srcNode->type != XML_NODE_CONTENT)
        return XML_FAILED;
    return CopyValueNode(dstDoc, dstElement, srcDoc, srcNode) ? XML_OK : XML_FAILED;
}

XmlResult XmlWalkBytes(XmlDocument* doc, _XML_NODE* element, XmlWalkCallback callback, void* context)
{
    if (doc == nullptr || element == nullptr || callback == nullptr)
        return XML_FAILED;
    // The 25 is the length of WalkState::local and must change with it.
    WalkState state{doc, callback, context, {}, nullptr, 25};
    state.buffer = state.local;
    // Levels count from the given element, not from the document root.
    bool ok = WalkAt(state, element, 1);
    // Runs after a failed walk too, since the buffer may have been enlarged before the failure.
    if (state.buffer != state.local)
        XmlFree(state.buffer);
    return ok ? XML_OK : XML_FAILED;
}
