/*
 * Checks the in-memory XML tree: building, searching, copying, walking and freeing nodes.
 * Elements, attributes and content text hang in one linked child list per parent, kept in the
 * order they were added, and much of what is tested follows from that shared list. Value text
 * lives in a buffer belonging to the document, so adding a value may move it, and nodes come from
 * a pool of their own. The copying tests also check that a refused or failed operation leaves the
 * destination as it was.
 */
#include "xml/xml_document.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "xml/xml_path.h"
#include "xml_fixture.h"

namespace {

// A chain of `levels` nested elements under parent; the innermost.
_XML_NODE* Chain(XmlDocument* doc, _XML_NODE* parent, int levels)
{
    for (int i = 0; i < levels; ++i)
        parent = XmlAddChild(doc, parent, L"n");
    return parent;
}

// Lists attributes and the content node as well as elements, because they all hang in the same
// chain. This makes it a check of the exact order in which things were linked.
std::vector<std::wstring> ChildNames(_XML_NODE* parent)
{
    std::vector<std::wstring> names;
    for (_XML_NODE* n = parent->firstChild; n != nullptr; n = n->next)
        names.emplace_back(n->name);
    return names;
}

TEST(XmlDocumentModel, NamesKeepTheirFirst49Characters)
{
    DocPtr doc = NewDoc();
    std::wstring name(60, L'x');
    // Index 48 is the 49th character, the last one that is kept. Making it differ from its
    // neighbours lets the comparison notice a cut that falls one place too early.
    name[48] = L'y';
    _XML_NODE* root = XmlCreateRoot(doc.get(), name.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::wstring(root->name), name.substr(0, 49));
    EXPECT_EQ(root->type, XML_NODE_ELEMENT);
    // The root hangs below a node embedded in the document, so it has a parent like other nodes
    // and can be unlinked in the same way.
    EXPECT_EQ(root->parent, &doc->pseudoRoot);
}

TEST(XmlDocumentModel, OneRootAtATimeAndDeletingItAllowsANewOne)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"a");
    // The second root is refused, and the first remains in place. Only after the root has been
    // deleted, together with its child, does creation succeed again.
    EXPECT_EQ(XmlCreateRoot(doc.get(), L"b"), nullptr);
    EXPECT_EQ(XmlGetRoot(doc.get()), root);
    XmlAddChild(doc.get(), root, L"c");
    EXPECT_EQ(XmlDeleteNode(doc.get(), root), XML_OK);
    EXPECT_EQ(XmlGetRoot(doc.get()), nullptr);
    _XML_NODE* again = XmlCreateRoot(doc.get(), L"b");
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->name, L"b");
}

TEST(XmlDocumentModel, SetAttributeReplacesByNameIgnoringCaseAndKeepsTheStoredName)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"Name", L"one"), XML_OK);
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"NAME", L"two"), XML_OK);
    EXPECT_EQ(XmlCountAttributes(root), 1u);
    // The first spelling stays, though the value was set through another one. The attribute is
    // reached through firstChild because attributes are ordinary entries of the child list.
    EXPECT_STREQ(root->firstChild->name, L"Name");
    EXPECT_EQ(Attr(doc.get(), root, L"name"), L"two");
}

// Both nodes are called "id" and share one list, so lookups must compare the kind of node as well
// as its name. Otherwise setting the attribute would have written its value beneath the child
// element.
TEST(XmlDocumentModel, AnAttributeIsNotAChildElementOfTheSameName)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    _XML_NODE* child = XmlAddChild(doc.get(), root, L"id");
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"id", L"7"), XML_OK);
    EXPECT_EQ(XmlCountChildren(root), 2u);
    EXPECT_EQ(child->firstChild, nullptr);
    EXPECT_EQ(Attr(doc.get(), root, L"id"), L"7");
    EXPECT_EQ(XmlFindChild(root, L"id", nullptr, 0), child);
}

TEST(XmlDocumentModel, ValueSizesCountTheTerminatorAndFailuresLeaveTheSize)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"v", L"hello"), XML_OK);
    // With a null buffer the call only reports the size: "hello" has 5 characters, and the
    // terminator makes 6. A buffer of 5 is then refused with nothing reported back, so a caller
    // has to ask for the size separately.
    uint32_t size = 0;
    EXPECT_EQ(XmlGetAttribute(doc.get(), root, L"v", nullptr, &size), XML_OK);
    EXPECT_EQ(size, 6u);
    wchar_t out[8] = {};
    size = 5;
    EXPECT_EQ(XmlGetAttribute(doc.get(), root, L"v", out, &size), XML_FAILED);
    EXPECT_EQ(size, 5u);
    size = 6;
    EXPECT_EQ(XmlGetAttribute(doc.get(), root, L"v", out, &size), XML_OK);
    EXPECT_STREQ(out, L"hello");
    size = 8;
    EXPECT_EQ(XmlGetAttribute(doc.get(), root, L"missing", out, &size), XML_FAILED);
    EXPECT_EQ(size, 8u);
    // An element without text fails instead of yielding an empty string, which lets callers tell
    // missing content from empty content.
    EXPECT_EQ(XmlGetContent(doc.get(), root, nullptr, &size), XML_FAILED);
    EXPECT_EQ(XmlGetNodeValue(doc.get(), root, nullptr, &size), XML_FAILED); // an element has no value
}

TEST(XmlDocumentModel, ContentIsOneNodeReplacedInPlace)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    ASSERT_EQ(XmlSetContent(doc.get(), root, L"first"), XML_OK);
    XmlAddChild(doc.get(), root, L"c");
    ASSERT_EQ(XmlSetContent(doc.get(), root, L"second"), XML_OK);
    // The two children are the content node and c. The second call changed the existing text node
    // and did not add another after c.
    EXPECT_EQ(XmlCountChildren(root), 2u);
    _XML_NODE* content = XmlGetContentNode(root, nullptr);
    ASSERT_NE(content, nullptr);
    EXPECT_STREQ(content->name, L"__content__");
    wchar_t* text = XmlGetContentAlloc(doc.get(), root);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"second");
    // The Alloc variants hand over a buffer that the caller owns and must release with XmlFree.
    XmlFree(text);
    _XML_NODE* holder = XmlAddChild(doc.get(), root, L"Holder");
    ASSERT_EQ(XmlSetContent(doc.get(), holder, L"inside"), XML_OK);
    text = XmlGetChildContentAlloc(doc.get(), root, L"holder", 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"inside");
    XmlFree(text);
    // The element c exists but has no content, and the answer is null just as it would be for
    // nothing found.
    EXPECT_EQ(XmlGetChildContentAlloc(doc.get(), root, L"c", 0), nullptr);
}

// With the last argument set, the part up to the colon is skipped, so "ns:Item" answers to "item".
// With 0 the whole name has to agree, still without regard to case.
TEST(XmlDocumentModel, PrefixesAreIgnoredOnlyWhenAsked)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    _XML_NODE* child = XmlAddChild(doc.get(), root, L"ns:Item");
    EXPECT_EQ(XmlFindChild(root, L"item", nullptr, 1), child);
    EXPECT_EQ(XmlFindChild(root, L"item", nullptr, 0), nullptr);
    EXPECT_EQ(XmlFindChild(root, L"NS:ITEM", nullptr, 0), child);
}

TEST(XmlDocumentModel, CursorsWalkToTheEndAndHandOutTheLastLink)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    _XML_NODE* a1 = XmlAddChild(doc.get(), root, L"a");
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"a", L"attr"), XML_OK);
    XmlAddChild(doc.get(), root, L"b");
    _XML_NODE* a2 = XmlAddChild(doc.get(), root, L"A");
    // A cursor starts at 0 and moves past each match. The search for "a" passes over the attribute
    // of that name and over b, then finds "A" because case is ignored.
    uintptr_t cursor = 0;
    EXPECT_EQ(XmlFindChild(root, L"a", &cursor, 0), a1);
    EXPECT_EQ(XmlFindChild(root, L"a", &cursor, 0), a2);
    // The match was the last child, so the cursor moves to its end value at once. Another call
    // with that cursor gives null and does not start again from the front, while a null cursor
    // does search from the front.
    EXPECT_EQ(cursor, kXmlCursorEnd);
    EXPECT_EQ(XmlFindChild(root, L"a", &cursor, 0), nullptr);
    EXPECT_EQ(XmlFindChild(root, L"a", nullptr, 0), a1);

    cursor = 0;
    std::vector<_XML_NODE*> seen;
    // The last link is the address of the pointer that ends the list, which is where a new node
    // would be attached. After a full walk that is the next field of the last child.
    _XML_NODE** lastLink = nullptr;
    while (_XML_NODE* n = XmlNextChild(root, &cursor, &lastLink))
        seen.push_back(n);
    // The plain walk also returns the attribute, so there are four nodes where an element walk
    // finds three.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(lastLink, &a2->next);

    cursor = 0;
    EXPECT_EQ(XmlNextChildElement(root, &cursor), a1);
    EXPECT_STREQ(XmlNextChildElement(root, &cursor)->name, L"b");

    // With no children at all, the place to attach is the parent's own firstChild pointer. An
    // attribute search and a content search that find nothing both report it.
    _XML_NODE* empty = XmlAddChild(doc.get(), root, L"e");
    lastLink = nullptr;
    EXPECT_EQ(XmlFindAttribute(empty, L"x", nullptr, &lastLink), nullptr);
    EXPECT_EQ(lastLink, &empty->firstChild);
    EXPECT_EQ(XmlGetContentNode(empty, &lastLink), nullptr);
    EXPECT_EQ(lastLink, &empty->firstChild);
}

// The list is x, a, the text, b, A, numbered from 0 regardless of kind. Index 3 is therefore b,
// although b is only the second element, and index 5 lies just past the end.
TEST(XmlDocumentModel, CountsAndIndexes)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"x", L"1"), XML_OK);
    XmlAddChild(doc.get(), root, L"a");
    ASSERT_EQ(XmlSetContent(doc.get(), root, L"t"), XML_OK);
    XmlAddChild(doc.get(), root, L"b");
    XmlAddChild(doc.get(), root, L"A");
    EXPECT_EQ(XmlCountChildren(root), 5u);
    EXPECT_EQ(XmlCountAttributes(root), 1u);
    EXPECT_EQ(XmlCountChildElements(root, nullptr), 3u);
    EXPECT_EQ(XmlCountChildElements(root, L"a"), 2u);
    EXPECT_STREQ(XmlGetChildAt(root, 3)->name, L"b");
    EXPECT_EQ(XmlGetChildAt(root, 5), nullptr);
}

// The hint names the node believed to be last, which saves walking the list. It is used only if it
// really is the last child of this parent. The hint for d is the parent itself, which is not one
// of its own children, so d is appended at the end like c.
TEST(XmlDocumentModel, HintedChildrenLinkBehindAValidHintOnly)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    _XML_NODE* other = XmlCreateRoot(doc.get(), L"x"); // refused: NULL
    EXPECT_EQ(other, nullptr);
    _XML_NODE* a = XmlAddChildHinted(doc.get(), root, L"a", nullptr);
    _XML_NODE* b = XmlAddChildHinted(doc.get(), root, L"b", a);
    XmlAddChildHinted(doc.get(), root, L"c", a); // a is no longer last: appended by walking
    XmlAddChildHinted(doc.get(), root, L"d", root);
    EXPECT_EQ(ChildNames(root), (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
    EXPECT_EQ(a->next, b);
}

// Deletion frees what lies below the node first and then looks for it in its parent's list. A node
// that is not found there has already lost its children when the failure is reported, so failure
// does not mean that nothing has changed.
TEST(XmlDocumentModel, DeletingANodeOutsideItsParentsListFailsAfterFreeingItsChildren)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    _XML_NODE* a = XmlAddChild(doc.get(), root, L"a");
    XmlAddChild(doc.get(), a, L"inner");
    _XML_NODE* b = XmlAddChild(doc.get(), root, L"b");
    root->firstChild = b; // a is unlinked by hand
    EXPECT_EQ(XmlDeleteNode(doc.get(), a), XML_FAILED);
    EXPECT_EQ(a->firstChild, nullptr);
    EXPECT_EQ(XmlDeleteNode(doc.get(), b), XML_OK);
    EXPECT_EQ(root->firstChild, nullptr);
}

// With 200000 levels, a function calling itself once per level would be likely to exhaust the
// stack. Both ways of freeing, below one node and for the whole document, are tried at that depth.
TEST(XmlDocumentModel, FreeingAVeryDeepTreeDoesNotRecurse)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    ASSERT_NE(Chain(doc.get(), root, 200000), nullptr);
    XmlFreeChildren(doc.get(), root);
    EXPECT_EQ(root->firstChild, nullptr);
    Chain(doc.get(), root, 200000);
    XmlClear(doc.get());
    EXPECT_EQ(XmlGetRoot(doc.get()), nullptr);
}

TEST(XmlDocumentModel, ValuesGrowGeometrically)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    std::wstring text(1000, L'v');
    // Replacing a value appends the new text and does not reuse the old space, so 300 writes of
    // 1000 characters leave a length of 300000.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"a", text.c_str()), XML_OK);
    EXPECT_EQ(doc->values.length, 300000u);
    EXPECT_LT(doc->values.capacity, 2 * doc->values.length);
    // Six doublings of 4096 reach 262144, which is less than 300000, and a seventh gives 524288.
    // Growing by doubling keeps the number of moves small however many values are added.
    EXPECT_EQ(doc->values.capacity, 4096u << 7); // 4096 doubled up to 512 KiB
    EXPECT_EQ(Attr(doc.get(), root, L"a"), text);
}

// Each number passed to FailingHeap is how many allocations succeed before the rest fail. The
// inner blocks end its effect, so the document used below can be built normally.
TEST(XmlDocumentModel, MemoryRunningOutFailsCleanly)
{
    {
        FailingHeap heap(0);
        EXPECT_EQ(XmlCreateDocument(0), nullptr);
    }
    {
        FailingHeap heap(1); // the document, not its values block
        EXPECT_EQ(XmlCreateDocument(0), nullptr);
    }
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"s", L"small"), XML_OK);
    std::wstring big(5000, L'x');
    FailingHeap heap(0);
    // Five thousand characters do not fit the first values block of 4096, so the buffer would have
    // to grow, and that is refused. The short value stored earlier is still there, but a copy of
    // it needs an allocation too.
    EXPECT_EQ(XmlSetAttribute(doc.get(), root, L"a", big.c_str()), XML_FAILED);
    EXPECT_EQ(XmlGetAttributeAlloc(doc.get(), root, L"s"), nullptr);
    // The pool's first block holds 8 nodes: six more fit, the next fails.
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(XmlAddChild(doc.get(), root, L"c"), nullptr);
    EXPECT_EQ(XmlAddChild(doc.get(), root, L"c"), nullptr);
    // The seven children are the attribute s and six elements; with the root that fills the block
    // of eight. The attribute whose value could not be stored must have taken no node, or there
    // would be less room.
    EXPECT_EQ(XmlCountChildren(root), 7u);
}

// The walk calls back with each node's name and then, if it has one, its value. Names come without
// a terminator and values with one, in document order. A null callback or a null document is
// refused.
TEST(XmlDocumentModel, WalkBytesReportsNamesAndTerminatedValues)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"elem");
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"at", L"xy"), XML_OK);
    _XML_NODE* child = XmlAddChild(doc.get(), root, L"c");
    std::wstring longValue(40, L'L');
    ASSERT_EQ(XmlSetContent(doc.get(), child, longValue.c_str()), XML_OK);
    ASSERT_EQ(XmlSetAttribute(doc.get(), child, L"s", L"z"), XML_OK);
    struct Call
    {
        std::vector<uint8_t> bytes;
    };
    std::vector<Call> calls;
    auto record = [](void* ctx, const uint8_t* bytes, uint32_t length) {
        static_cast<std::vector<Call>*>(ctx)->push_back({std::vector<uint8_t>(bytes, bytes + length)});
        // Returning 0 lets the walk go on, as the eight recorded calls show.
        return 0;
    };
    ASSERT_EQ(XmlWalkBytes(doc.get(), root, record, &calls), XML_OK);
    ASSERT_EQ(calls.size(), 8u);
    // Sizes are in bytes with 4-byte characters. "elem" gives 16 and "at" gives 8; "xy" with its
    // terminator gives 12 and "c" gives 4. The name "__content__" has 11 characters, so 44; its
    // value has 40 and a terminator, so 164. The last two are "s" and "z" with its terminator.
    const uint32_t expected[] = {16, 8, 12, 4, 44, 164, 4, 8};
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].bytes.size(), expected[i]) << i;
    std::wstring value(reinterpret_cast<const wchar_t*>(calls[5].bytes.data()), 40);
    EXPECT_EQ(value, longValue);
    EXPECT_EQ(reinterpret_cast<const wchar_t*>(calls[5].bytes.data())[40], 0);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(calls[0].bytes.data()), 4), L"elem");
    EXPECT_EQ(XmlWalkBytes(doc.get(), root, nullptr, nullptr), XML_FAILED);
    EXPECT_EQ(XmlWalkBytes(nullptr, root, record, &calls), XML_FAILED);
}

TEST(XmlDocumentModel, WalkBytesRefusesTooLargeOrUnreadableValuesAndTooDeepTrees)
{
    auto ignore = [](void*, const uint8_t*, uint32_t) { return 0; };
    // Parsing accepts an unknown entity because values are decoded only when they are read. The
    // walk has to decode it and fails there.
    Parsed bad = Parse("<r a=\"&bogus;\"></r>");
    ASSERT_EQ(bad.result, XML_OK);
    EXPECT_EQ(XmlWalkBytes(bad.doc.get(), bad.root(), ignore, nullptr), XML_FAILED);

    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    std::wstring huge(1400000, L'h'); // twice that in 4-byte characters passes 10 MiB
    ASSERT_EQ(XmlSetAttribute(doc.get(), root, L"a", huge.c_str()), XML_OK);
    EXPECT_EQ(XmlWalkBytes(doc.get(), root, ignore, nullptr), XML_FAILED);

    DocPtr deep = NewDoc();
    _XML_NODE* top = XmlCreateRoot(deep.get(), L"r");
    // The top element and 255 nested ones make 256 levels, which is the deepest tree accepted.
    Chain(deep.get(), top, 255);
    EXPECT_EQ(XmlWalkBytes(deep.get(), top, ignore, nullptr), XML_OK);
    // Adds a second child further up and not another level, so the walk still succeeds: the limit
    // concerns depth, not the number of nodes.
    Chain(deep.get(), top->firstChild, 1);
    EXPECT_EQ(XmlWalkBytes(deep.get(), top, ignore, nullptr), XML_OK);
    XmlFreeChildren(deep.get(), top);
    // One more nested element makes 257 levels and is refused.
    Chain(deep.get(), top, 256);
    EXPECT_EQ(XmlWalkBytes(deep.get(), top, ignore, nullptr), XML_FAILED);
}

TEST(XmlDocumentModel, CloneCopiesTheSubtreeInOrder)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    _XML_NODE* src = XmlAddChild(doc.get(), root, L"src");
    ASSERT_EQ(XmlSetAttribute(doc.get(), src, L"k", L"v"), XML_OK);
    ASSERT_EQ(XmlSetContent(doc.get(), XmlAddChild(doc.get(), src, L"inner"), L"text"), XML_OK);
    _XML_NODE* dst = XmlAddChild(doc.get(), root, L"dst");
    _XML_NODE* copy = XmlCloneSubtree(doc.get(), dst, src);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent, dst);
    // Comparing the written text covers names, values and order together. It cannot show wrong
    // parent pointers, so those are checked separately.
    EXPECT_EQ(Write(doc.get(), copy), Write(doc.get(), src));
    EXPECT_EQ(copy->firstChild->next->parent, copy);
}

TEST(XmlDocumentModel, CloneIntoItsOwnSubtreeOrTooDeepIsRefused)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    _XML_NODE* a = XmlAddChild(doc.get(), root, L"a");
    _XML_NODE* b = XmlAddChild(doc.get(), a, L"b");
    // A copy placed inside its own source would extend the tree being read while it is read. Both
    // the source itself and anything below it are therefore refused as destinations, before a node
    // is added.
    EXPECT_EQ(XmlCloneSubtree(doc.get(), a, a), nullptr);
    EXPECT_EQ(XmlCloneSubtree(doc.get(), b, a), nullptr);
    EXPECT_EQ(XmlCountChildren(b), 0u);
    EXPECT_EQ(XmlCountChildren(a), 1u);
    // r and a are 2 levels; a copy of a chain of 255 under a would make 257.
    _XML_NODE* other = XmlAddChild(doc.get(), root, L"o");
    Chain(doc.get(), other, 254);
    EXPECT_EQ(XmlCloneSubtree(doc.get(), a, other), nullptr);
    EXPECT_EQ(XmlCountChildren(a), 1u);
    // Cutting the chain below its first link leaves two levels to copy. Together with r and a that
    // makes 4, far inside the limit, so the same call now succeeds.
    ASSERT_EQ(XmlDeleteNode(doc.get(), other->firstChild->firstChild), XML_OK);
    EXPECT_NE(XmlCloneSubtree(doc.get(), a, other), nullptr);
}

// Copying between documents must bring the value text along, not a reference into the source.
// Attributes that exist in the destination are replaced, others are appended, and entities still
// decode correctly afterwards.
TEST(XmlDocumentModel, CopyChildrenBetweenDocumentsCopiesEncodedValues)
{
    Parsed src = Parse("<s a=\"x&amp;y\" b=\"&#x263A;\">text<c d=\"1\"></c></s>");
    ASSERT_EQ(src.result, XML_OK);
    DocPtr dst = NewDoc();
    _XML_NODE* root = XmlCreateRoot(dst.get(), L"d");
    ASSERT_EQ(XmlSetAttribute(dst.get(), root, L"A", L"old"), XML_OK);
    ASSERT_EQ(XmlCopyChildren(dst.get(), root, src.doc.get(), src.root()), XML_OK);
    src.text->assign(src.text->size(), '#'); // the copy no longer reads the source text
    EXPECT_EQ(Attr(dst.get(), root, L"a"), L"x&y");
    // The source's "a" replaced the value of the existing "A", which kept its spelling and its
    // first place in the list.
    EXPECT_STREQ(root->firstChild->name, L"A");
    EXPECT_EQ(Attr(dst.get(), root, L"b"), L"\x263A");
    // The numeric reference for U+263A is written as its three UTF-8 bytes, while the ampersand
    // has to be escaped again.
    EXPECT_EQ(Write(dst.get(), root), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                      "<d A=\"x&amp;y\" b=\"\xE2\x98\xBA\">text<c d=\"1\" />\n</d>\n");
}

TEST(XmlDocumentModel, AFailedCopyRemovesOnlyWhatItAppended)
{
    // The attribute and the element "ok" come before the chain that is too deep, so they have been
    // copied by the time the failure occurs. The test is about removing exactly those again.
    DocPtr src = NewDoc();
    _XML_NODE* s = XmlCreateRoot(src.get(), L"s");
    ASSERT_EQ(XmlSetAttribute(src.get(), s, L"new", L"1"), XML_OK);
    XmlAddChild(src.get(), s, L"ok");
    Chain(src.get(), XmlAddChild(src.get(), s, L"deep"), 300);

    DocPtr dst = NewDoc();
    _XML_NODE* d = XmlCreateRoot(dst.get(), L"d");
    XmlAddChild(dst.get(), d, L"kept");
    ASSERT_EQ(XmlSetAttribute(dst.get(), d, L"mine", L"2"), XML_OK);
    EXPECT_EQ(XmlCopyChildren(dst.get(), d, src.get(), s), XML_FAILED);
    EXPECT_EQ(ChildNames(d), (std::vector<std::wstring>{L"kept", L"mine"}));
    EXPECT_EQ(XmlCopyChildElements(dst.get(), d, src.get(), s), XML_FAILED);
    EXPECT_EQ(ChildNames(d), (std::vector<std::wstring>{L"kept", L"mine"}));
    // Mode 1 creates a namesake of "kept"; failing, it takes that one away again.
    EXPECT_EQ(XmlCopyElement(dst.get(), d, L"kept", src.get(), s, 1), nullptr);
    EXPECT_EQ(ChildNames(d), (std::vector<std::wstring>{L"kept", L"mine"}));
    // A found element keeps what it had.
    XmlAddChild(dst.get(), d->firstChild, L"grandchild");
    // Mode 4 finds the existing "kept", so the element itself must survive the failure. Only the
    // children that the copy appended to it may be removed.
    EXPECT_EQ(XmlCopyElement(dst.get(), d, L"kept", src.get(), s, 4), nullptr);
    EXPECT_EQ(ChildNames(d->firstChild), (std::vector<std::wstring>{L"grandchild"}));
}

TEST(XmlDocumentModel, CopyElementFindsOrCreatesByMode)
{
    Parsed src = Parse("<s v=\"1\"><t></t></s>");
    DocPtr dst = NewDoc();
    _XML_NODE* d = XmlCreateRoot(dst.get(), L"d");
    // Nothing is called "x" yet, so mode 4 creates it. The next call finds it under "X" and copies
    // into it once more: the attribute v is replaced, while the element t is added a second time.
    _XML_NODE* first = XmlCopyElement(dst.get(), d, L"x", src.doc.get(), src.root(), 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(XmlCopyElement(dst.get(), d, L"X", src.doc.get(), src.root(), 4), first);
    EXPECT_EQ(ChildNames(first), (std::vector<std::wstring>{L"v", L"t", L"t"}));
    // Mode 1 makes a new element even though one of that name exists, which leaves two. Modes 3
    // and 9 give null for the absent y and create nothing.
    EXPECT_NE(XmlCopyElement(dst.get(), d, L"x", src.doc.get(), src.root(), 1), first);
    EXPECT_EQ(XmlCountChildElements(d, L"x"), 2u);
    EXPECT_EQ(XmlCopyElement(dst.get(), d, L"y", src.doc.get(), src.root(), 3), nullptr);
    EXPECT_EQ(XmlCopyElement(dst.get(), d, L"y", src.doc.get(), src.root(), 9), nullptr);
}

TEST(XmlDocumentModel, CopyOneAttributeOrContent)
{
    Parsed src = Parse("<s k=\"v&lt;\">body</s>");
    DocPtr dst = NewDoc();
    _XML_NODE* d = XmlCreateRoot(dst.get(), L"d");
    // The attribute precedes the text in the list because it was parsed first, so its next node is
    // the content.
    _XML_NODE* attr = src.root()->firstChild;
    _XML_NODE* content = attr->next;
    EXPECT_EQ(XmlCopyAttribute(dst.get(), d, src.doc.get(), attr), XML_OK);
    EXPECT_EQ(XmlCopyContent(dst.get(), d, src.doc.get(), content), XML_OK);
    // Each function checks the kind of the source node, so an attribute cannot arrive as text or
    // the other way round.
    EXPECT_EQ(XmlCopyAttribute(dst.get(), d, src.doc.get(), content), XML_FAILED);
    EXPECT_EQ(XmlCopyContent(dst.get(), d, src.doc.get(), attr), XML_FAILED);
    EXPECT_EQ(Attr(dst.get(), d, L"k"), L"v<");
    EXPECT_EQ(Value(dst.get(), XmlGetContentNode(d, nullptr)), L"body");
    // Within one document the values buffer may move while it is read.
    _XML_NODE* e = XmlAddChild(dst.get(), d, L"e");
    // From 4096 the buffer doubles to 16384 to take the first 9000 characters. A second 9000 no
    // longer fits, so the copy makes the buffer grow while the text being copied lies inside it.
    std::wstring big(9000, L'b');
    ASSERT_EQ(XmlSetAttribute(dst.get(), d, L"big", big.c_str()), XML_OK);
    EXPECT_EQ(XmlCopyAttribute(dst.get(), e, dst.get(), XmlFindAttribute(d, L"big", nullptr, nullptr)),
              XML_OK);
    EXPECT_EQ(Attr(dst.get(), e, L"big"), big);
}

} // namespace

namespace {

TEST(XmlDocumentModel, CopiesIntoTheSourcesOwnSubtreeAreRefused)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    _XML_NODE* a = XmlAddChild(doc.get(), root, L"a");
    _XML_NODE* b = XmlAddChild(doc.get(), a, L"b");
    ASSERT_EQ(XmlSetAttribute(doc.get(), b, L"k", L"v"), XML_OK);
    // Unlike CommMerge, which accepts the same set on both sides, copying a node's children into
    // the node itself is refused.
    EXPECT_EQ(XmlCopyChildren(doc.get(), a, doc.get(), a), XML_FAILED);
    EXPECT_EQ(XmlCopyChildElements(doc.get(), b, doc.get(), a), XML_FAILED);
    EXPECT_EQ(XmlCopyElement(doc.get(), b, L"c", doc.get(), a, 1), nullptr);
    // The counts show that the three refusals left nothing behind, not even the element c that
    // mode 1 would have created.
    EXPECT_EQ(XmlCountChildren(a), 1u);
    EXPECT_EQ(XmlCountChildren(b), 1u);
    // Elsewhere in the same document is fine.
    _XML_NODE* other = XmlAddChild(doc.get(), root, L"o");
    ASSERT_EQ(XmlCopyChildren(doc.get(), other, doc.get(), a), XML_OK);
    EXPECT_EQ(Attr(doc.get(), other->firstChild, L"k"), L"v");
}

} // namespace

namespace {

// Elements and attributes are appended in turn to twenty parents, so each append goes to a
// different list from the one before it. Wherever the document looks for a list's end, a new node
// must land after that list's true last node.
TEST(XmlDocumentModel, AppendsInterleavedOverManyParentsKeepEveryListInOrder)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    std::vector<_XML_NODE*> parents;
    for (int i = 0; i < 20; ++i) // more parents than appends are remembered for
        parents.push_back(XmlAddChild(doc.get(), root, (L"p" + std::to_wstring(i)).c_str()));
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < parents.size(); ++i) {
            XmlAddChild(doc.get(), parents[i], (L"c" + std::to_wstring(round)).c_str());
            ASSERT_EQ(XmlSetAttribute(doc.get(), parents[i], (L"a" + std::to_wstring(round)).c_str(), L"v"),
                      XML_OK);
        }
    }
    for (_XML_NODE* p : parents)
        EXPECT_EQ(ChildNames(p), (std::vector<std::wstring>{L"c0", L"a0", L"c1", L"a1", L"c2", L"a2"}));
    // Freeing the last child forgets where lists ended.
    ASSERT_EQ(XmlDeleteNode(doc.get(), parents[0]->firstChild->next->next->next->next->next), XML_OK);
    // The node just deleted was a2, the end of this list. If its position were still remembered,
    // the new element would be attached to a freed node; it has to follow c2 instead.
    XmlAddChild(doc.get(), parents[0], L"after");
    EXPECT_EQ(ChildNames(parents[0]),
              (std::vector<std::wstring>{L"c0", L"a0", L"c1", L"a1", L"c2", L"after"}));
    // The twenty parents are still the root's only children, so none of the appends went into the
    // wrong list.
    EXPECT_EQ(XmlCountChildren(root), 20u);
}

} // namespace
