/*
 * Creates, converts, compares and prints named values of several types, and moves them between
 * lists and typed fields. The value is a pointer whose target depends on the type: int, bool,
 * int64 and string variables own a heap block and may also have no value, while the two borrowed
 * string kinds refer to storage kept elsewhere. Constructors take over the value block, also when
 * they fail, and VariableFree releases it. The list functions match by name, and their result
 * tells whether all variables found their place.
 */
#include "platform/variable.h"

#include "base/abort.h"
#include "base/tu_string.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kSource[] = "Shared/Library/CodeUtils/variable";

bool OwnsValue(VariableType type)
{
    return type == VARIABLE_INT || type == VARIABLE_BOOL || type == VARIABLE_STRING || type == VARIABLE_INT64;
}

// Takes over value in every case: it is freed when noValue is set or when an allocation fails. A
// NULL value without noValue is taken as a failed allocation of the caller, so the result of
// VariableBoxInt can be passed in unchecked. A NULL name fails as well.
Variable* NewVariable(const char* name, VariableType type, void* value, bool noValue)
{
    if (noValue) {
        free(value);
        value = nullptr;
    } else if (value == nullptr) {
        return nullptr;
    }
    Variable* var = static_cast<Variable*>(calloc(1, sizeof(Variable)));
    char* copy = name != nullptr ? strdup(name) : nullptr;
    if (var == nullptr || copy == nullptr) {
        free(var);
        free(copy);
        free(value);
        return nullptr;
    }
    var->name = copy;
    var->ownedName = copy;
    var->type = type;
    var->value = value;
    return var;
}

// The text of a string variable of any of the three string types; NULL when
// it has none.
const char* StringOf(const Variable* var)
{
    // This kind points to a char* variable, so the text is looked up anew at each call and follows
    // later changes.
    if (var->type == VARIABLE_STRING_PTR)
        return var->value != nullptr ? *static_cast<char* const*>(var->value) : nullptr;
    return static_cast<const char*>(var->value);
}

// Clamps instead of dropping the high bits: 5000000000 becomes 2147483647.
int32_t SaturateToInt32(int64_t value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A variable that can own a value but has none prints as its bare name; a borrowed string with
// NULL text prints as empty quotes. The result of TuStrPrintf is passed on for VariableFormat to
// check.
int FormatVariable(char* buffer, size_t size, const Variable* var)
{
    switch (var->type) {
    case VARIABLE_INT:
        if (var->value == nullptr)
            return TuStrPrintf(buffer, size, "%s", var->name);
        return TuStrPrintf(buffer, size, "%s = %d", var->name, *static_cast<const int32_t*>(var->value));
    case VARIABLE_BOOL:
        if (var->value == nullptr)
            return TuStrPrintf(buffer, size, "%s", var->name);
        return TuStrPrintf(buffer, size, "%s = %s", var->name,
                           *static_cast<const int32_t*>(var->value) != 0 ? "yes" : "no");
    case VARIABLE_INT64:
        if (var->value == nullptr)
            return TuStrPrintf(buffer, size, "%s", var->name);
        return TuStrPrintf(buffer, size, "%s = %lld", var->name,
                           static_cast<long long>(*static_cast<const int64_t*>(var->value)));
    case VARIABLE_STRING:
        if (var->value == nullptr)
            return TuStrPrintf(buffer, size, "%s", var->name);
        [[fallthrough]];
    case VARIABLE_BORROWED_STRING:
    case VARIABLE_STRING_PTR: {
        const char* text = StringOf(var);
        return TuStrPrintf(buffer, size, "%s = \"%s\"", var->name, text != nullptr ? text : "");
    }
    }
    AbortCheck(kSource, 156);
}

} // namespace

int32_t* VariableBoxInt(int32_t value)
{
    int32_t* box = static_cast<int32_t*>(malloc(sizeof(int32_t)));
    if (box != nullptr)
        *box = value;
    return box;
}

int64_t* VariableBoxInt64(int64_t value)
{
    int64_t* box = static_cast<int64_t*>(malloc(sizeof(int64_t)));
    if (box != nullptr)
        *box = value;
    return box;
}

Variable* VariableNewInt(const char* name, int32_t* value, bool noValue)
{
    return NewVariable(name, VARIABLE_INT, value, noValue);
}

// The box of a bool is an int32_t: 0 is false, everything else true.
Variable* VariableNewBool(const char* name, int32_t* value, bool noValue)
{
    return NewVariable(name, VARIABLE_BOOL, value, noValue);
}

Variable* VariableNewString(const char* name, char* value, bool noValue)
{
    return NewVariable(name, VARIABLE_STRING, value, noValue);
}

Variable* VariableNewInt64(const char* name, int64_t* value, bool noValue)
{
    return NewVariable(name, VARIABLE_INT64, value, noValue);
}

// Makes a copy that shares no memory with the original. The borrowed string kinds become
// VARIABLE_STRING, so every copy can go to VariableFree.
Variable* VariableCopy(const Variable* var)
{
    VariableType type = var->type;
    void* value = nullptr;
    switch (type) {
    case VARIABLE_INT:
    case VARIABLE_BOOL:
        if (var->value != nullptr &&
            (value = VariableBoxInt(*static_cast<const int32_t*>(var->value))) == nullptr)
            return nullptr;
        break;
    case VARIABLE_INT64:
        if (var->value != nullptr &&
            (value = VariableBoxInt64(*static_cast<const int64_t*>(var->value))) == nullptr)
            return nullptr;
        break;
    case VARIABLE_STRING:
    case VARIABLE_BORROWED_STRING:
    case VARIABLE_STRING_PTR: {
        type = VARIABLE_STRING;
        const char* text = StringOf(var);
        if (text != nullptr && (value = strdup(text)) == nullptr)
            return nullptr;
        break;
    }
    default:
        AbortCheck(kSource, 259);
    }
    // A failed allocation has returned above, so NULL here means that the original had no value.
    return NewVariable(var->name, type, value, value == nullptr);
}

// Accepts NULL. Variables of the borrowed kinds must not come here, as their value is not theirs
// to free.
void VariableFree(Variable* var)
{
    if (var == nullptr)
        return;
    PELKS_CHECK(OwnsValue(var->type), kSource, 224);
    free(var->value);
    free(var->ownedName);
    free(var);
}

int VariableRename(Variable* var, const char* name)
{
    if (name == nullptr)
        return -1;
    // Copied before the old name is freed, because name may be the variable's present name; a
    // failure leaves that name in place.
    char* copy = strdup(name);
    if (copy == nullptr)
        return -1;
    free(var->ownedName);
    var->name = copy;
    var->ownedName = copy;
    return 0;
}

// A borrowed string counts as having a value even when its text is NULL, which matches how it is
// printed.
bool VariableHasValue(const Variable* var)
{
    switch (var->type) {
    case VARIABLE_INT:
    case VARIABLE_BOOL:
    case VARIABLE_STRING:
    case VARIABLE_INT64:
        return var->value != nullptr;
    case VARIABLE_BORROWED_STRING:
    case VARIABLE_STRING_PTR:
        return true;
    }
    AbortCheck(kSource, 156);
}

// Tells whether var can stand where wanted is asked for. The relation is not symmetric: a wanted
// VARIABLE_BORROWED_STRING accepts VARIABLE_STRING, but not the other way round. The two integer
// widths stand for each other.
bool VariableIsType(VariableType wanted, const Variable* var)
{
    switch (wanted) {
    case VARIABLE_INT:
    case VARIABLE_INT64:
        return var->type == VARIABLE_INT || var->type == VARIABLE_INT64;
    case VARIABLE_BOOL:
    case VARIABLE_STRING:
    case VARIABLE_STRING_PTR:
        return var->type == wanted;
    case VARIABLE_BORROWED_STRING:
        // Any of the string kinds reads as a borrowed text.
        return var->type == VARIABLE_STRING || var->type == VARIABLE_BORROWED_STRING ||
               var->type == VARIABLE_STRING_PTR;
    }
    return false;
}

bool VariableGetBool(const Variable* var)
{
    return var->type == VARIABLE_BOOL && var->value != nullptr &&
           *static_cast<const int32_t*>(var->value) != 0;
}

// Reads both integer widths. Other types and missing values give 0, which cannot be told from a
// stored 0.
int32_t VariableGetInt(const Variable* var)
{
    if (var->value == nullptr)
        return 0;
    if (var->type == VARIABLE_INT)
        return *static_cast<const int32_t*>(var->value);
    if (var->type == VARIABLE_INT64)
        return SaturateToInt32(*static_cast<const int64_t*>(var->value));
    return 0;
}

int64_t VariableGetInt64(const Variable* var)
{
    if (var->value == nullptr)
        return 0;
    if (var->type == VARIABLE_INT)
        return *static_cast<const int32_t*>(var->value);
    if (var->type == VARIABLE_INT64)
        return *static_cast<const int64_t*>(var->value);
    return 0;
}

const char* VariableGetString(const Variable* var)
{
    switch (var->type) {
    case VARIABLE_STRING:
    case VARIABLE_BORROWED_STRING:
    case VARIABLE_STRING_PTR:
        return StringOf(var);
    default:
        return nullptr;
    }
}

// An int and an int64 compare by number. A variable without a value equals nothing, not even
// itself.
bool VariableEqual(const Variable* a, const Variable* b)
{
    bool aNumber = a->type == VARIABLE_INT || a->type == VARIABLE_INT64;
    bool bNumber = b->type == VARIABLE_INT || b->type == VARIABLE_INT64;
    if (a->type != b->type && !(aNumber && bNumber))
        return false;
    // The types match or are both integers by now, so checking a covers b too.
    PELKS_CHECK(aNumber || a->type == VARIABLE_BOOL || a->type == VARIABLE_STRING, kSource, 182);
    if (a->value == nullptr || b->value == nullptr)
        return false;
    if (aNumber)
        return VariableGetInt64(a) == VariableGetInt64(b);
    if (a->type == VARIABLE_BOOL)
        return *static_cast<const int32_t*>(a->value) == *static_cast<const int32_t*>(b->value);
    return strcmp(static_cast<const char*>(a->value), static_cast<const char*>(b->value)) == 0;
}

int VariableCompareNames(const void* a, const void* b)
{
    return strcmp(static_cast<const Variable*>(a)->name, static_cast<const Variable*>(b)->name);
}

// The lookup form: the variable comes first and the plain name second.
int VariableNameCompare(const void* var, const void* name)
{
    return strcmp(static_cast<const Variable*>(var)->name, static_cast<const char*>(name));
}

void VariablePrint(const Variable* var, FILE* file)
{
    switch (var->type) {
    case VARIABLE_INT:
    case VARIABLE_BOOL:
    case VARIABLE_INT64:
        if (var->value == nullptr) {
            fputs(var->name, file);
        } else if (var->type == VARIABLE_INT) {
            fprintf(file, "%s = %d", var->name, *static_cast<const int32_t*>(var->value));
        } else if (var->type == VARIABLE_BOOL) {
            fprintf(file, "%s = %s", var->name, *static_cast<const int32_t*>(var->value) != 0 ? "yes" : "no");
        } else {
            fprintf(file, "%s = %lld", var->name,
                    static_cast<long long>(*static_cast<const int64_t*>(var->value)));
        }
        return;
    case VARIABLE_STRING:
        if (var->value == nullptr) {
            fputs(var->name, file);
            return;
        }
        [[fallthrough]];
    case VARIABLE_BORROWED_STRING:
    case VARIABLE_STRING_PTR: {
        // One settings line: a string is cut before its first line end.
        const char* text = StringOf(var);
        if (text == nullptr)
            text = "";
        // The precision cuts without a copy: the text "ab\ncd" prints as "ab".
        fprintf(file, "%s = \"%.*s\"", var->name, static_cast<int>(strcspn(text, "\n")), text);
        return;
    }
    }
    AbortCheck(kSource, 156);
}

bool VariableFormat(char* buffer, size_t size, const Variable* var)
{
    int written = FormatVariable(buffer, size, var);
    // True means that the text may be cut. With size 1024 a result of 1022 passes and 1023 does
    // not, so an exact fit counts as cut. Size 0 is tested first so that size - 1 cannot wrap.
    return size == 0 || static_cast<size_t>(written) >= size - 1;
}

// Tries 1024 bytes and doubles until the text fits: 3000 characters need the third try with 4096.
// The caller frees the result.
char* VariableToText(const Variable* var)
{
    for (size_t size = 1024;; size *= 2) {
        char* text = static_cast<char*>(malloc(size));
        if (text == nullptr)
            return nullptr;
        if (!VariableFormat(text, size, var))
            return text;
        free(text);
        if (size > SIZE_MAX / 2)
            return nullptr;
    }
}

// Adds var or puts it into the list item that has the same name. Setting the variable already
// stored there changes nothing. On 1 the variable was not added and stays with the caller.
int VariableListSet(struct_list* list, Variable* var)
{
    list_item* item = ListFindItem(list, var->name, VariableNameCompare);
    if (item != nullptr) {
        if (ListItemData(item) != var)
            ListReplaceData(list, item, var);
        return 0;
    }
    return ListPushBack(list, var) == 0 ? 0 : 1;
}

// Empties source into target; for equal names the last one wins. A variable that cannot be placed
// goes back to the front of source, while those moved before it stay in target.
int VariableListMerge(struct_list* target, struct_list* source)
{
    while (void* data = ListPopFront(source)) {
        Variable* var = static_cast<Variable*>(data);
        if (VariableListSet(target, var) != 0) {
            ListPushFront(source, var);
            return 1;
        }
    }
    return 0;
}

// Unlike VariableListMerge, a new variable must fit the type of the one it replaces, and it moves
// to the end of target. A returned variable is in neither list any more and belongs to the caller;
// NULL means that all were moved.
Variable* VariableListUpdate(struct_list* target, struct_list* source)
{
    while (void* data = ListPopFront(source)) {
        Variable* var = static_cast<Variable*>(data);
        list_item* item = ListFindItem(target, var->name, VariableNameCompare);
        if (item != nullptr) {
            const Variable* old = static_cast<const Variable*>(ListItemData(item));
            // Checked before the removal, so on a mismatch the old entry stays.
            if (!VariableIsType(old->type, var))
                return var;
            ListRemoveItem(target, item, true);
        }
        if (ListPushBack(target, var) != 0)
            return var;
    }
    return nullptr;
}

// Copies variables into the fields that the table names, and returns the row that failed or NULL.
// Fields filled before the failure keep their new values. Names without a row are ignored, several
// rows may share a name, and among equal names in the list the later variable overwrites the
// earlier.
const VariableFieldDesc* VariableListExtract(const struct_list* list, const VariableFieldDesc* table)
{
    for (list_item* item = ListFirst(list); item != nullptr; item = ListNext(item)) {
        const Variable* var = static_cast<const Variable*>(ListItemData(item));
        for (const VariableFieldDesc* row = table; row->name != nullptr; ++row) {
            if (strcmp(row->name, var->name) != 0)
                continue;
            switch (row->type) {
            // A variable without a value stores 0 here, whereas bool and string rows leave the
            // field as it was.
            case VARIABLE_INT:
                if (var->type != VARIABLE_INT && var->type != VARIABLE_INT64)
                    return row;
                *static_cast<int32_t*>(row->destination) = VariableGetInt(var);
                break;
            case VARIABLE_BOOL:
                if (var->type != VARIABLE_BOOL)
                    return row;
                if (var->value != nullptr)
                    *static_cast<int32_t*>(row->destination) = *static_cast<const int32_t*>(var->value);
                break;
            // Not usable as a row type; text goes into a char array or a char* field instead.
            case VARIABLE_STRING:
                return row;
            case VARIABLE_BORROWED_STRING:
                if (var->type != VARIABLE_STRING)
                    return row;
                if (var->value != nullptr)
                    TuStrCopy(static_cast<char*>(row->destination), row->size,
                              static_cast<const char*>(var->value));
                break;
            case VARIABLE_STRING_PTR:
                if (var->type != VARIABLE_STRING)
                    return row;
                if (var->value != nullptr) {
                    // Copied first, so the field keeps its old text when this fails. The field
                    // must hold NULL or a malloc'd text beforehand, as it is freed.
                    char* copy = strdup(static_cast<const char*>(var->value));
                    if (copy == nullptr)
                        return row;
                    char** destination = static_cast<char**>(row->destination);
                    free(*destination);
                    *destination = copy;
                }
                break;
            case VARIABLE_INT64:
                if (var->type != VARIABLE_INT && var->type != VARIABLE_INT64)
                    return row;
                *static_cast<int64_t*>(row->destination) = VariableGetInt64(var);
                break;
            }
        }
    }
    return nullptr;
}
