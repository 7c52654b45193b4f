/*
 * Checks the path language that finds or builds elements: steps separated by backslashes, each a
 * name with optional filters after semicolons. The first tests drive XmlParseFilter alone, which
 * moves a cursor through the filters of a step. The others drive XmlFindPath, where the mode
 * decides whether a missing step gives null or is created, and a null start node means the root.
 * They compare node pointers, which tells finding an element from making an equal one.
 */
#include "xml/xml_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_fixture.h"

namespace {

// The three vectors run in parallel, with one entry for each filter in the text.
struct FilterCase
{
    const wchar_t* text;
    std::vector<std::wstring> names;
    std::vector<std::wstring> values;
    std::vector<int> numeric;
};

TEST(XmlPathFilter, ThreeValueForms)
{
    // A # marks a number and drops its leading zeros but keeps the last digit, so #000 gives 0.
    // Quotes let a value hold a backslash or semicolon, but count only if the closing quote ends
    // the value: "q"x and "open keep theirs as ordinary characters.
    const FilterCase cases[] = {
        {L"ID=#02000104", {L"ID"}, {L"2000104"}, {1}},
        {L"ID=#000", {L"ID"}, {L"0"}, {1}},
        {L"ID=#", {L"ID"}, {L""}, {1}},
        {L"A=1;B=two", {L"A", L"B"}, {L"1", L"two"}, {0, 0}},
        {L"N=\"a\\b;c\"", {L"N"}, {L"a\\b;c"}, {0}},
        {L"N=\"q\";M=2", {L"N", L"M"}, {L"q", L"2"}, {0, 0}},
        {L"N=\"q\"x;M=2", {L"N", L"M"}, {L"\"q\"x", L"2"}, {0, 0}},
        {L"N=\"open", {L"N"}, {L"\"open"}, {0}},
        {L"E=", {L"E"}, {L""}, {0}},
    };
    for (const auto& c : cases) {
        // Both buffers are handed to every call of the loop, so each result is copied out before
        // the next call, and they are freed once at the end.
        XmlWideBuffer name{nullptr, 0};
        XmlWideBuffer value{nullptr, 0};
        const wchar_t* cursor = c.text;
        std::vector<std::wstring> names, values;
        std::vector<int> numeric;
        int isNumeric = -1;
        // The cursor turns null after the last filter, which ends the loop without another call.
        while (cursor != nullptr && XmlParseFilter(&cursor, &name, &value, &isNumeric)) {
            names.emplace_back(name.data);
            values.emplace_back(value.data);
            numeric.push_back(isNumeric);
        }
        EXPECT_EQ(cursor, nullptr);
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
        EXPECT_EQ(numeric, c.numeric) << c.text;
        XmlFree(name.data);
        XmlFree(value.data);
    }
}

TEST(XmlPathFilter, NoFilterLeftClearsTheCursor)
{
    XmlWideBuffer name{nullptr, 0};
    XmlWideBuffer value{nullptr, 0};
    // The trailing semicolon leaves the cursor on an empty string instead of null, so one more
    // call is needed to learn that no filter follows. That call returns 0 and clears the cursor.
    const wchar_t* cursor = L"ID=1;";
    int numeric = 1;
    EXPECT_EQ(XmlParseFilter(&cursor, &name, &value, &numeric), 1);
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(cursor, L"");
    EXPECT_EQ(XmlParseFilter(&cursor, &name, &value, &numeric), 0);
    EXPECT_EQ(cursor, nullptr);
    // Started as 1, so the parser resets the flag even when it finds no filter.
    EXPECT_EQ(numeric, 0);
    EXPECT_EQ(XmlParseFilter(&cursor, &name, &value, nullptr), 0);
    EXPECT_EQ(XmlParseFilter(nullptr, &name, &value, nullptr), 0);
    XmlFree(name.data);
    XmlFree(value.data);
}

TEST(XmlPath, FindOrCreateBuildsOnceAndFindsAgain)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"PELK");
    _XML_NODE* b = XmlFindPath(doc.get(), nullptr, L"A\\B", XML_PATH_FIND_OR_CREATE, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, L"B");
    EXPECT_STREQ(b->parent->name, L"A");
    EXPECT_EQ(b->parent->parent, root);
    // Names are compared without regard to case, so this finds the existing elements and adds
    // none.
    EXPECT_EQ(XmlFindPath(doc.get(), nullptr, L"a\\b", XML_PATH_FIND_OR_CREATE, 0), b);
    EXPECT_EQ(XmlFindPath(doc.get(), nullptr, L"A\\B", XML_PATH_FIND, 0), b);
    // With a start node the path is relative to it, so B is looked up below A.
    EXPECT_EQ(XmlFindPath(doc.get(), b->parent, L"B", XML_PATH_FIND, 0), b);
    EXPECT_EQ(XmlFindPath(doc.get(), nullptr, L"A\\C", XML_PATH_FIND, 0), nullptr);
}

TEST(XmlPath, CreateModesAlwaysAddElements)
{
    for (uint32_t mode : {XML_PATH_CREATE, XML_PATH_CREATE_ALWAYS}) {
        DocPtr doc = NewDoc();
        _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
        _XML_NODE* first = XmlFindPath(doc.get(), nullptr, L"A\\B", mode, 0);
        _XML_NODE* second = XmlFindPath(doc.get(), nullptr, L"A\\B", mode, 0);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Neither mode reuses the first step: the second call makes a new A as well as a new B.
        EXPECT_NE(first->parent, second->parent);
        EXPECT_EQ(XmlCountChildElements(root, L"A"), 2u);
        EXPECT_EQ(XmlCountChildElements(first->parent, L"B"), 1u);
        // 7 is not a known mode, so the call gives null and adds nothing.
        EXPECT_EQ(XmlFindPath(doc.get(), nullptr, L"A", 7, 0), nullptr);
        EXPECT_EQ(XmlCountChildElements(root, L"A"), 2u);
    }
}

TEST(XmlPath, NumericFiltersCompareWithoutLeadingZeros)
{
    // The first SECTION differs in its last digit, so the search has to go on to the second. There
    // both sides lose their zeros: 0002000104 and #02000104 both become 2000104.
    Parsed p = Parse("<r><SECTION ID=\"2000105\"><v>5</v></SECTION>"
                     "<SECTION ID=\"0002000104\"><v>4</v></SECTION></r>");
    ASSERT_EQ(p.result, XML_OK);
    _XML_NODE* found = XmlFindPath(p.doc.get(), nullptr, L"SECTION;ID=#02000104\\v", XML_PATH_FIND, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Value(p.doc.get(), XmlGetContentNode(found, nullptr)), L"4");
    for (const char* id : {"2000104", "02000104"}) {
        Parsed q = Parse(std::string("<r><SECTION ID=\"") + id + "\"></SECTION></r>");
        EXPECT_NE(XmlFindPath(q.doc.get(), nullptr, L"section;id=#2000104", XML_PATH_FIND, 0), nullptr) << id;
    }
    // Without the # the text has to match as written, and 02000104 is not 0002000104.
    EXPECT_EQ(XmlFindPath(p.doc.get(), nullptr, L"SECTION;ID=02000104", XML_PATH_FIND, 0), nullptr);
    EXPECT_EQ(XmlFindPath(p.doc.get(), nullptr, L"SECTION;ID=#2000106", XML_PATH_FIND, 0), nullptr);
}

TEST(XmlPath, EveryFilterMustMatchAndLettersIgnoreCase)
{
    Parsed p = Parse("<r><P A=\"1\" B=\"Ab\"></P><P A=\"1\" B=\"x\"></P><P A=\"2\"></P></r>");
    _XML_NODE* second = p.root()->firstChild->next;
    EXPECT_EQ(XmlFindPath(p.doc.get(), nullptr, L"P;A=1;B=X", XML_PATH_FIND, 0), second);
    EXPECT_EQ(XmlFindPath(p.doc.get(), nullptr, L"P;B=aB;A=1", XML_PATH_FIND, 0), p.root()->firstChild);
    EXPECT_EQ(XmlFindPath(p.doc.get(), nullptr, L"P;A=2;B=x", XML_PATH_FIND, 0), nullptr); // no B at all
    // A semicolon with no filter after it makes the step invalid, even though A=1 alone would
    // match.
    EXPECT_EQ(XmlFindPath(p.doc.get(), nullptr, L"P;A=1;", XML_PATH_FIND, 0), nullptr);
    EXPECT_EQ(XmlFindPath(p.doc.get(), nullptr, L"P;", XML_PATH_FIND, 0), nullptr);
    // The first P has a value that cannot be decoded. The result is null, although the second P
    // would match.
    Parsed bad = Parse("<r><P A=\"&x;\"></P><P A=\"1\"></P></r>");
    EXPECT_EQ(XmlFindPath(bad.doc.get(), nullptr, L"P;A=1", XML_PATH_FIND, 0), nullptr);
}

TEST(XmlPath, CreatingWithFiltersStoresTheirAttributes)
{
    DocPtr doc = NewDoc();
    XmlCreateRoot(doc.get(), L"PELK");
    // The # and the quotes belong to the path syntax. The attributes get the bare values, which is
    // why the later lookup with fewer zeros finds the same element.
    _XML_NODE* settings = XmlFindPath(doc.get(), nullptr, L"SECTION;ID=#02000104;NAME=\"a\\b;c\"\\SETTINGS",
                                      XML_PATH_FIND_OR_CREATE, 0);
    ASSERT_NE(settings, nullptr);
    _XML_NODE* section = settings->parent;
    EXPECT_EQ(Attr(doc.get(), section, L"ID"), L"2000104");
    EXPECT_EQ(Attr(doc.get(), section, L"NAME"), L"a\\b;c");
    EXPECT_EQ(XmlCountChildElements(section, nullptr), 1u);
    EXPECT_EQ(XmlFindPath(doc.get(), nullptr, L"SECTION;ID=#2000104;NAME=\"a\\b;c\"\\SETTINGS",
                          XML_PATH_FIND_OR_CREATE, 0),
              settings);
}

TEST(XmlPath, AFailedCreateLeavesNoHalfMadeElement)
{
    DocPtr doc = NewDoc();
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    for (uint32_t mode : {XML_PATH_CREATE, XML_PATH_FIND_OR_CREATE}) {
        // ID=1 is valid and the empty filter after it is not, so the step fails partway and S must
        // not remain under the root.
        EXPECT_EQ(XmlFindPath(doc.get(), nullptr, L"S;ID=1;\\T", mode, 0), nullptr);
        EXPECT_EQ(XmlFindPath(doc.get(), nullptr, L"S;", mode, 0), nullptr);
        EXPECT_EQ(XmlCountChildren(root), 0u);
    }
}

TEST(XmlPath, MalformedPathsGiveNull)
{
    DocPtr doc = NewDoc();
    EXPECT_EQ(XmlFindPath(doc.get(), nullptr, L"A", XML_PATH_FIND_OR_CREATE, 0), nullptr); // no root
    _XML_NODE* root = XmlCreateRoot(doc.get(), L"r");
    // A step may have at most 511 characters. 512 is refused both as the first step and after A.
    std::wstring longest(511, L's');
    std::wstring tooLong(512, L's');
    const std::wstring bad[] = {L"", L"\\A", L"A\\", L"A\\\\B", tooLong, L"A\\" + tooLong};
    for (const auto& path : bad)
        EXPECT_EQ(XmlFindPath(doc.get(), nullptr, path.c_str(), XML_PATH_FIND_OR_CREATE, 0), nullptr)
            << path.size();
    EXPECT_EQ(XmlCountChildren(root), 1u); // "A\" and "A\\B" made A before they failed
    EXPECT_NE(XmlFindPath(doc.get(), nullptr, longest.c_str(), XML_PATH_FIND_OR_CREATE, 0), nullptr);
    EXPECT_EQ(XmlFindPath(doc.get(), nullptr, nullptr, XML_PATH_FIND, 0), nullptr);
}

TEST(XmlPath, PrefixesCountOnlyForFinding)
{
    Parsed p = Parse("<r><ns:A><B></B></ns:A></r>");
    EXPECT_NE(XmlFindPath(p.doc.get(), nullptr, L"A\\B", XML_PATH_FIND, 1), nullptr);
    EXPECT_EQ(XmlFindPath(p.doc.get(), nullptr, L"A\\B", XML_PATH_FIND, 0), nullptr);
    // Creating compares full names even with the last argument set, so ns:A does not count and a
    // new A is added beside it.
    _XML_NODE* made = XmlFindPath(p.doc.get(), nullptr, L"A\\B", XML_PATH_FIND_OR_CREATE, 1);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->parent->name, L"A");
    EXPECT_EQ(XmlCountChildElements(p.root(), nullptr), 2u);
    Parsed f = Parse("<r><x:S ID=\"1\"></x:S></r>");
    EXPECT_NE(XmlFindPath(f.doc.get(), nullptr, L"S;ID=1", XML_PATH_FIND, 1), nullptr);
    EXPECT_NE(XmlFindPath(f.doc.get(), nullptr, L"S;ID=1", XML_PATH_FIND_OR_CREATE, 1), f.root()->firstChild);
}

} // namespace
