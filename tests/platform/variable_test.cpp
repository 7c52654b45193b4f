/*
 * Checks the Variable type and the lists built from it: creation, renaming, copying, comparison,
 * printing, and moving values between lists or out into plain C variables. The small factories
 * below make raw variables, which a test either wraps in a VariablePtr or hands to a list, so each
 * has one owner. Results are mostly compared as text, with the print and format helpers for single
 * variables and a string of names for lists, where the order matters too. Borrowed variables are
 * built on the stack instead and must never reach VariableFree, which aborts on them.
 */
#include "platform/variable.h"

#include <gtest/gtest.h>

#include "stream_capture.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A Variable has to be released with VariableFree, not delete, so the smart pointer needs this
// deleter. It lets a failed ASSERT leave a test early without leaking.
struct VariableDeleter
{
    void operator()(Variable* var) const { VariableFree(var); }
};
using VariablePtr = std::unique_ptr<Variable, VariableDeleter>;

struct ListDeleter
{
    void operator()(struct_list* list) const { ListDestroy(list); }
};
using ListPtr = std::unique_ptr<struct_list, ListDeleter>;

// Gives VariableFree the void pointer signature that ListCreate takes for its callback.
void FreeVariable(void* data)
{
    VariableFree(static_cast<Variable*>(data));
}

// The last argument, false, means the value is kept; passing true would make a variable without
// one. The caller owns the result and must wrap it or give it to a list.
Variable* Int(const char* name, int32_t value)
{
    return VariableNewInt(name, VariableBoxInt(value), false);
}
Variable* Int64(const char* name, int64_t value)
{
    return VariableNewInt64(name, VariableBoxInt64(value), false);
}
Variable* Bool(const char* name, int32_t value)
{
    return VariableNewBool(name, VariableBoxInt(value), false);
}
// Passes a heap copy, so that tests can write string literals although the variable takes over the
// block it is given.
Variable* String(const char* name, const char* value)
{
    return VariableNewString(name, strdup(value), false);
}

std::string Printed(const Variable* var)
{
    return CaptureStream([var](FILE* file) { VariablePrint(var, file); });
}

std::string Formatted(const Variable* var)
{
    // VariableToText returns a malloc'd string that the caller frees. A null result becomes a
    // marker, because building a std::string from null is undefined.
    char* text = VariableToText(var);
    std::string result = text != nullptr ? text : "<null>";
    free(text);
    return result;
}

// Every name is followed by a space, including the last, so a list of a and b gives "a b " and
// expected strings need that trailing space.
std::string Names(const struct_list* list)
{
    std::string names;
    for (list_item* item = ListFirst(list); item != nullptr; item = ListNext(item))
        names += static_cast<const Variable*>(ListItemData(item))->name + std::string(" ");
    return names;
}

TEST(Variable, StringWithoutBlockNeedsTheNoValueFlag)
{
    // A null block without the flag is an error and yields no variable; with the flag it is a
    // valid variable that has a name only, printed without an equals sign.
    EXPECT_EQ(VariableNewString("a", nullptr, false), nullptr);
    VariablePtr bare(VariableNewString("a", nullptr, true));
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(VariableHasValue(bare.get()));
    EXPECT_EQ(Printed(bare.get()), "a");
    EXPECT_EQ(Formatted(bare.get()), "a");
    // The flag drops a block that was given anyway.
    VariablePtr dropped(VariableNewInt("n", VariableBoxInt(3), true));
    EXPECT_FALSE(VariableHasValue(dropped.get()));
    EXPECT_EQ(VariableGetInt(dropped.get()), 0);
}

TEST(Variable, NameIsCopied)
{
    char name[] = "key";
    VariablePtr var(Int(name, 1));
    // Changing the caller's array afterwards shows that the variable holds its own copy. For such
    // variables name and ownedName are the same pointer, and a rename has to update both.
    name[0] = 'X';
    EXPECT_STREQ(var->name, "key");
    EXPECT_EQ(var->name, var->ownedName);
    EXPECT_EQ(VariableRename(var.get(), "other"), 0);
    EXPECT_STREQ(var->name, "other");
    EXPECT_EQ(var->name, var->ownedName);
    // A refused rename must leave the old name usable, not freed or cleared.
    EXPECT_EQ(VariableRename(var.get(), nullptr), -1);
    EXPECT_STREQ(var->name, "other");
}

TEST(Variable, PrintAndFormatForms)
{
    struct Case
    {
        Variable* var;
        const char* printed;
        const char* formatted;
    };
    // Printing and formatting differ only for text with several lines: the printed form stops at
    // the first newline but still closes the quote, while the formatted form keeps everything.
    Case cases[] = {
        {Int("i", -5), "i = -5", "i = -5"},
        {Bool("b", 1), "b = yes", "b = yes"},
        {Bool("b", 0), "b = no", "b = no"},
        {Int64("l", 5000000000LL), "l = 5000000000", "l = 5000000000"},
        {String("s", "one\ntwo"), "s = \"one\"", "s = \"one\ntwo\""},
        {String("e", ""), "e = \"\"", "e = \"\""},
    };
    for (Case& c : cases) {
        VariablePtr var(c.var);
        EXPECT_EQ(Printed(var.get()), c.printed);
        EXPECT_EQ(Formatted(var.get()), c.formatted);
    }
}

TEST(Variable, BorrowedStringsPrintAndCopyAsOwned)
{
    char text[] = "borrowed";
    // A VARIABLE_STRING_PTR value is the address of a char pointer, one level further away than a
    // borrowed string, so reads have to follow it twice.
    char* pointed = text;
    Variable borrowed{"b", nullptr, VARIABLE_BORROWED_STRING, text};
    Variable pointer{"p", nullptr, VARIABLE_STRING_PTR, &pointed};
    EXPECT_EQ(Printed(&borrowed), "b = \"borrowed\"");
    EXPECT_EQ(Printed(&pointer), "p = \"borrowed\"");
    EXPECT_STREQ(VariableGetString(&pointer), "borrowed");
    EXPECT_TRUE(VariableHasValue(&pointer));

    // Copying turns a pointed-to string into an ordinary VARIABLE_STRING with its own text, which
    // is why the copy may go into a VariablePtr while its source may not.
    VariablePtr copy(VariableCopy(&pointer));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type, VARIABLE_STRING);
    EXPECT_STREQ(VariableGetString(copy.get()), "borrowed");
    EXPECT_NE(VariableGetString(copy.get()), text);
    EXPECT_STREQ(copy->name, "p");
}

TEST(Variable, CopyIsDeep)
{
    VariablePtr original(Int64("n", -7));
    VariablePtr copy(VariableCopy(original.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->value, original->value);
    EXPECT_NE(copy->name, original->name);
    EXPECT_TRUE(VariableEqual(copy.get(), original.get()));
    // A variable without a value is never equal to another, so the copy is checked by type and
    // missing value rather than with VariableEqual.
    VariablePtr bare(VariableNewBool("x", nullptr, true));
    VariablePtr bareCopy(VariableCopy(bare.get()));
    ASSERT_NE(bareCopy, nullptr);
    EXPECT_EQ(bareCopy->type, VARIABLE_BOOL);
    EXPECT_FALSE(VariableHasValue(bareCopy.get()));
}

TEST(Variable, NumberReads)
{
    VariablePtr big(Int64("n", 5000000000LL));
    VariablePtr small(Int64("n", -5000000000LL));
    VariablePtr minusOne(Int("n", -1));
    VariablePtr text(String("n", "12"));
    // Reading an int64 as int clamps instead of cutting off the high bits: 5000000000 gives
    // 2147483647, and the negative one gives INT32_MIN.
    EXPECT_EQ(VariableGetInt(big.get()), INT32_MAX);
    EXPECT_EQ(VariableGetInt(small.get()), INT32_MIN);
    EXPECT_EQ(VariableGetInt64(minusOne.get()), -1);
    // Text is not parsed as a number, so "12" reads as 0, just like a missing value; callers that
    // must tell these apart need to check the type first.
    EXPECT_EQ(VariableGetInt(text.get()), 0);
    EXPECT_EQ(VariableGetInt64(text.get()), 0);
    EXPECT_EQ(VariableGetString(big.get()), nullptr);
    EXPECT_FALSE(VariableGetBool(minusOne.get()));
}

TEST(Variable, IsType)
{
    char text[] = "t";
    char* textPointer = text;
    Variable borrowed{"b", nullptr, VARIABLE_BORROWED_STRING, text};
    Variable pointer{"p", nullptr, VARIABLE_STRING_PTR, &textPointer};
    VariablePtr i(Int("i", 1));
    VariablePtr l(Int64("l", 1));
    VariablePtr b(Bool("b", 1));
    VariablePtr s(String("s", "x"));
    struct Case
    {
        const Variable* var;
        uint32_t accepted; // bit per wanted type 1..6
    };
    // The two integer types stand in for each other, but the string kinds do not: a borrowed
    // string is refused where an owned one or a pointer is wanted.
    const Case cases[] = {
        {i.get(), 1u << 1 | 1u << 6},
        {l.get(), 1u << 1 | 1u << 6},
        {b.get(), 1u << 2},
        // Wanted as a borrowed string, every string kind is accepted.
        {s.get(), 1u << 3 | 1u << 4},
        {&borrowed, 1u << 4},
        {&pointer, 1u << 4 | 1u << 5},
    };
    for (const Case& c : cases)
        for (uint32_t wanted = 0; wanted <= 7; ++wanted)
            EXPECT_EQ(VariableIsType(static_cast<VariableType>(wanted), c.var),
                      (c.accepted >> wanted & 1) != 0)
                << c.var->name << " as " << wanted;
}

TEST(Variable, Equal)
{
    VariablePtr i5(Int("a", 5));
    VariablePtr l5(Int64("b", 5));
    VariablePtr l6(Int64("b", 6));
    VariablePtr b1(Bool("c", 1));
    VariablePtr b2(Bool("c", 2));
    VariablePtr bare(VariableNewInt("d", nullptr, true));
    VariablePtr s1(String("e", "same"));
    VariablePtr s2(String("f", "same"));
    VariablePtr s3(String("f", "other"));
    // Names and integer width play no part in equality; only the values count.
    EXPECT_TRUE(VariableEqual(i5.get(), l5.get()));
    EXPECT_FALSE(VariableEqual(i5.get(), l6.get()));
    // Bools compare by stored number, not by truth, so 1 and 2 differ although both are non-zero.
    EXPECT_FALSE(VariableEqual(b1.get(), b2.get()));
    EXPECT_FALSE(VariableEqual(i5.get(), bare.get()));
    EXPECT_FALSE(VariableEqual(bare.get(), bare.get()));
    EXPECT_TRUE(VariableEqual(s1.get(), s2.get()));
    EXPECT_FALSE(VariableEqual(s1.get(), s3.get()));
    EXPECT_FALSE(VariableEqual(i5.get(), b1.get()));
    EXPECT_FALSE(VariableEqual(s1.get(), b1.get()));
}

TEST(Variable, FormatReportsTextThatDoesNotFit)
{
    VariablePtr var(Int("ab", 1)); // "ab = 1": 6 characters
    char buffer[16];
    // True means the text may have been cut. "ab = 1" takes 7 bytes with its terminator, and a
    // completely filled buffer already counts as too small, so 8 is the smallest size that returns
    // false.
    EXPECT_FALSE(VariableFormat(buffer, 8, var.get()));
    EXPECT_STREQ(buffer, "ab = 1");
    EXPECT_TRUE(VariableFormat(buffer, 7, var.get())); // filled exactly
    // Size 4 leaves room for three characters and the terminator, so the cut text is still a valid
    // string.
    EXPECT_TRUE(VariableFormat(buffer, 4, var.get()));
    EXPECT_STREQ(buffer, "ab ");
    EXPECT_TRUE(VariableFormat(buffer, 0, var.get()));

    std::string longText(3000, 'v');
    VariablePtr big(String("k", longText.c_str()));
    EXPECT_EQ(Formatted(big.get()), "k = \"" + longText + "\"");
}

using VariableDeathTest = testing::Test;

// EXPECT_DEATH runs each statement in a child process, so the aborts do not end the test run. The
// patterns include the number in the abort message, so changing that number breaks the test.
// Printing an unknown type stops at the same number as VariableHasValue.
TEST(VariableDeathTest, UnhandledTypesStopTheProgram)
{
    char text[] = "t";
    Variable borrowed{"b", nullptr, VARIABLE_BORROWED_STRING, text};
    Variable strange{"x", nullptr, static_cast<VariableType>(9), nullptr};
    EXPECT_DEATH(VariableFree(&borrowed), "\\[ABORT: Shared/Library/CodeUtils/variable : 224\\]");
    EXPECT_DEATH(VariableCopy(&strange), "\\[ABORT: Shared/Library/CodeUtils/variable : 259\\]");
    EXPECT_DEATH(VariableEqual(&borrowed, &borrowed), "\\[ABORT: Shared/Library/CodeUtils/variable : 182\\]");
    EXPECT_DEATH(VariableHasValue(&strange), "\\[ABORT: Shared/Library/CodeUtils/variable : 156\\]");
    EXPECT_DEATH(Printed(&strange), "\\[ABORT: Shared/Library/CodeUtils/variable : 156\\]");
}

TEST(VariableList, SetReplacesInPlaceOrAppends)
{
    ListPtr list(ListCreate(nullptr, FreeVariable));
    ASSERT_EQ(VariableListSet(list.get(), Int("a", 1)), 0);
    ASSERT_EQ(VariableListSet(list.get(), Int("b", 2)), 0);
    ASSERT_EQ(VariableListSet(list.get(), Int("c", 3)), 0);
    // The replacement has another type, which Set allows; it takes the old entry's position, so
    // the order stays a, b, c.
    ASSERT_EQ(VariableListSet(list.get(), String("b", "new")), 0);
    EXPECT_EQ(ListCount(list.get()), 3u);
    EXPECT_EQ(Names(list.get()), "a b c ");
    const Variable* b = static_cast<const Variable*>(ListFindData(list.get(), "b", VariableNameCompare));
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(VariableGetString(b), "new");
    // Names are case-sensitive.
    ASSERT_EQ(VariableListSet(list.get(), Int("A", 4)), 0);
    EXPECT_EQ(Names(list.get()), "a b c A ");
}

TEST(VariableList, MergeMovesEverything)
{
    ListPtr target(ListCreate(nullptr, FreeVariable));
    ListPtr source(ListCreate(nullptr, FreeVariable));
    VariableListSet(target.get(), Int("a", 1));
    VariableListSet(target.get(), Int("b", 2));
    ListPushBack(source.get(), Int("b", 20));
    ListPushBack(source.get(), Int("z", 26));
    // Merge empties the source, so destroying both lists afterwards frees no variable twice. The
    // incoming b replaces the old one in its place, and z is appended.
    EXPECT_EQ(VariableListMerge(target.get(), source.get()), 0);
    EXPECT_EQ(ListCount(source.get()), 0u);
    EXPECT_EQ(Names(target.get()), "a b z ");
    EXPECT_EQ(VariableGetInt(static_cast<Variable*>(ListFindData(target.get(), "b", VariableNameCompare))),
              20);
}

TEST(VariableList, UpdateRefusesAnotherType)
{
    ListPtr target(ListCreate(nullptr, FreeVariable));
    ListPtr source(ListCreate(nullptr, FreeVariable));
    VariableListSet(target.get(), Int("a", 1));
    VariableListSet(target.get(), Bool("flag", 1));
    VariableListSet(target.get(), Int("c", 3));
    ListPushBack(source.get(), Int64("a", 10)); // int64 reads as int
    ListPushBack(source.get(), String("flag", "on"));
    ListPushBack(source.get(), Int("later", 5));

    // Update stops at the first type conflict, takes that variable out of the source and returns
    // it, so the caller must free it. Entries before it have been moved already.
    VariablePtr refused(VariableListUpdate(target.get(), source.get()));
    ASSERT_NE(refused, nullptr);
    EXPECT_STREQ(refused->name, "flag");
    // Unlike Set and Merge, Update puts a replaced entry at the end: a leaves the front and comes
    // after c.
    EXPECT_EQ(Names(target.get()), "flag c a ");
    EXPECT_TRUE(
        VariableGetBool(static_cast<Variable*>(ListFindData(target.get(), "flag", VariableNameCompare))));
    EXPECT_EQ(VariableGetInt64(static_cast<Variable*>(ListFindData(target.get(), "a", VariableNameCompare))),
              10);
    EXPECT_EQ(ListCount(source.get()), 1u);

    // Since the refused entry is gone from the source, a second call carries on with what is left,
    // and null reports that everything was taken.
    EXPECT_EQ(VariableListUpdate(target.get(), source.get()), nullptr);
    EXPECT_EQ(Names(target.get()), "flag c a later ");
}

TEST(VariableList, ExtractByRowType)
{
    ListPtr list(ListCreate(nullptr, FreeVariable));
    VariableListSet(list.get(), Int64("count", 5000000000LL));
    VariableListSet(list.get(), Bool("on", 2));
    VariableListSet(list.get(), String("short", "abcdef"));
    VariableListSet(list.get(), String("owned", "copy me"));
    VariableListSet(list.get(), Int("wide", -3));
    VariableListSet(list.get(), VariableNewString("unset", nullptr, true));
    VariableListSet(list.get(), VariableNewInt64("zero", nullptr, true));

    int32_t count = 0, on = 0, zero = -1;
    char shortText[4] = "zzz";
    char* owned = strdup("old");
    int64_t wide = 0;
    char unset[8] = "keep";
    // The row type describes the target, not the stored variable: VARIABLE_BORROWED_STRING fills a
    // buffer of the given size, VARIABLE_STRING_PTR sets a char pointer. A row with a null name
    // ends the table.
    const VariableFieldDesc table[] = {
        {"count", VARIABLE_INT, &count, 0},
        {"on", VARIABLE_BOOL, &on, 0},
        {"short", VARIABLE_BORROWED_STRING, shortText, sizeof(shortText)},
        {"owned", VARIABLE_STRING_PTR, &owned, 0},
        {"wide", VARIABLE_INT64, &wide, 0},
        {"unset", VARIABLE_BORROWED_STRING, unset, sizeof(unset)},
        {"zero", VARIABLE_INT, &zero, 0},
        {"count", static_cast<VariableType>(9), nullptr, 0}, // skipped
        {nullptr, VARIABLE_INT, nullptr, 0},
    };
    EXPECT_EQ(VariableListExtract(list.get(), table), nullptr);
    EXPECT_EQ(count, INT32_MAX);
    EXPECT_EQ(on, 2);
    // Four bytes hold "abc" and the terminator, and cutting the text does not count as a failure.
    EXPECT_STREQ(shortText, "abc");
    EXPECT_STREQ(owned, "copy me");
    EXPECT_EQ(wide, -3);
    // Missing values are treated differently by type: a text buffer keeps its old content, while a
    // number is overwritten with 0, here replacing -1.
    EXPECT_STREQ(unset, "keep");
    EXPECT_EQ(zero, 0);
    free(owned);
}

TEST(VariableList, ExtractStopsAtFirstRowThatCannotBeFilled)
{
    ListPtr list(ListCreate(nullptr, FreeVariable));
    VariableListSet(list.get(), Int("first", 1));
    VariableListSet(list.get(), String("bad", "text"));
    VariableListSet(list.get(), Int("last", 3));
    int32_t first = 0, bad = 0, last = 0;
    const VariableFieldDesc table[] = {
        {"first", VARIABLE_INT, &first, 0},
        {"bad", VARIABLE_INT, &bad, 0},
        {"last", VARIABLE_INT, &last, 0},
        {nullptr, VARIABLE_INT, nullptr, 0},
    };
    // The result points at the row that failed. Rows before it have been written and later ones
    // have not, so a failed extract leaves the targets partly filled.
    EXPECT_EQ(VariableListExtract(list.get(), table), &table[1]);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 0);

    // The target is null, so this row has to be refused before anything is written through it.
    const VariableFieldDesc never[] = {{"first", VARIABLE_STRING, nullptr, 0},
                                       {nullptr, VARIABLE_INT, nullptr, 0}};
    EXPECT_EQ(VariableListExtract(list.get(), never), &never[0]);
}

} // namespace
