// Named, typed setting values, lists of them unique by name, and copying
// values out of a list into a caller's fields by a descriptor table.
#pragma once

#include "base/struct_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum VariableType : uint32_t
{
    VARIABLE_INT = 1,             // a malloc'd int32
    VARIABLE_BOOL = 2,            // a malloc'd int32, 0 false
    VARIABLE_STRING = 3,          // a malloc'd string
    VARIABLE_BORROWED_STRING = 4, // a string the variable does not own
    VARIABLE_STRING_PTR = 5,      // a char** the variable does not own
    VARIABLE_INT64 = 6,           // a malloc'd int64
};

struct Variable
{
    const char* name;
    char* ownedName; // the same copy as name; the one that is freed
    VariableType type;
    void* value; // NULL: a bare name without value
};

// One row of an extraction table; a NULL name ends the table.
struct VariableFieldDesc
{
    const char* name;
    VariableType type;
    void* destination;
    size_t size; // of a char array destination (type 4)
};

// Making and freeing. The constructors take over the value block; with
// noValue set the block is freed and the variable is a bare name. NULL (the
// block freed) without block and flag, or when memory runs out.
int32_t* VariableBoxInt(int32_t value);
int64_t* VariableBoxInt64(int64_t value);
Variable* VariableNewInt(const char* name, int32_t* value, bool noValue);
Variable* VariableNewBool(const char* name, int32_t* value, bool noValue);
Variable* VariableNewString(const char* name, char* value, bool noValue);
Variable* VariableNewInt64(const char* name, int64_t* value, bool noValue);
// Deep copy; borrowed strings become owned ones.
Variable* VariableCopy(const Variable* var);
void VariableFree(Variable* var);
// 0, or -1 for a NULL name or when out of memory (the old name stays).
int VariableRename(Variable* var, const char* name);

// Reading.
bool VariableHasValue(const Variable* var);
// Whether var can be read as the wanted type.
bool VariableIsType(VariableType wanted, const Variable* var);
bool VariableGetBool(const Variable* var);
// An int64 saturates to the int32 range.
int32_t VariableGetInt(const Variable* var);
int64_t VariableGetInt64(const Variable* var);
const char* VariableGetString(const Variable* var);
bool VariableEqual(const Variable* a, const Variable* b);
// strcmp of the names; usable as list compare callbacks.
int VariableCompareNames(const void* a, const void* b);
int VariableNameCompare(const void* var, const void* name);

// Printing as a settings line without its line end.
void VariablePrint(const Variable* var, FILE* file);
// true when the text did not fit (or filled the buffer exactly).
bool VariableFormat(char* buffer, size_t size, const Variable* var);
// malloc'd text of VariableFormat; NULL when out of memory.
char* VariableToText(const Variable* var);

// Lists of Variable pointers, each name at most once.
// 0, or 1 when the variable could not be appended.
int VariableListSet(struct_list* list, Variable* var);
// 0 when the source ended empty, 1 when a variable could not be set.
int VariableListMerge(struct_list* target, struct_list* source);
// NULL when all were moved, else the variable that was refused (the caller
// owns it).
Variable* VariableListUpdate(struct_list* target, struct_list* source);
// NULL when every value fitted, else the first row that could not be filled.
const VariableFieldDesc* VariableListExtract(const struct_list* list, const VariableFieldDesc* table);
