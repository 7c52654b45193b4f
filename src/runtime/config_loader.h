// The configuration loader: an INI-style settings file (or buffer) read into
// a tree of sections holding typed variables, with every problem reported as
// an event naming the file and line. By default a problem ends the program
// (exit code 65; 71 when memory runs out); quiet loads return NULL instead.
#pragma once

#include "base/struct_list.h"
#include "platform/uu_buffer.h"
#include "platform/variable.h"
#include "qal/qal_error.h"

#include <cstdint>
#include <cstdio>

// A list named by the caller's root name whose elements are sections: lists
// named by the section name whose elements are Variable records. Freed with
// ListDestroy.
using ConfigTree = struct_list;
using ConfigSection = struct_list;

using ConfigOnOpenFn = void (*)(const char* rootName, const char* path);
// false rejects the variable.
using ConfigValidateFn = bool (*)(const char* sectionName, Variable* var);

constexpr int kExitConfigUnusable = 65;
constexpr int kExitResourceFailure = 71;

// Far above any settings file; a larger one is refused rather than read.
constexpr size_t kConfigMaxFileBytes = 16u << 20;

// Opens a settings file for reading without waiting on a pipe or device put in
// its place: NULL with errno EINVAL for anything but a regular file (EISDIR
// for a folder) and EFBIG beyond kConfigMaxFileBytes.
FILE* ConfigOpenFile(const char* path);

// NULL only in quiet mode (or for a file that cannot be opened when quiet).
ConfigTree* ConfigLoadFile(const char* path, const char* rootName, ConfigOnOpenFn onOpen, bool quiet,
                           ConfigValidateFn validate);
// Reads whole lines only; a blank or comment line ends the reading. NULL
// (reported) for a line that does not parse, a duplicate section or a
// variable before the first section.
ConfigTree* ConfigLoadBuffer(const char* buffer, uint32_t length, bool allowBareNames,
                             ConfigValidateFn validate);

// The message id and the localised text of a line-parser result (0..8).
qal_resid_t ConfigErrorResId(uint32_t code);
const char* ConfigParseErrorText(uint32_t code);

// false only for an integer variable (int32 or int64) holding a negative
// value.
bool ConfigValidateNonNegative(const char* sectionName, Variable* var);
// A new absolute path (caller frees): an include path relative to the
// directory of the base file is resolved.
char* ConfigIncludePath(const char* basePath, const char* includePath);
// A new copy of the resolved path. When it cannot be resolved (or resolves to
// more than a path buffer holds) a warning is written unless missingOk is set
// and the path is missing or not reachable; then NULL with missingOk 1, else
// a copy of the path as given.
char* RealPathDup(const char* path, int missingOk);

int ConfigSectionNameCompare(const void* section, const void* name);
// The first variable of that name; false / NULL when there is none.
bool ConfigGetBool(const ConfigSection* section, const char* name);
const char* ConfigGetString(const ConfigSection* section, const char* name);

// One settings line per variable; borrowed strings and string pointers
// cannot be written and stop the program.
void ConfigDumpVariable(const Variable* var, uu_buffer* buffer);
void ConfigDumpSection(const ConfigSection* section, uu_buffer* buffer);
