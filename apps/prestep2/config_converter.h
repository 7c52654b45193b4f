// The configuration converter: rewrites the product's configuration file so
// that settings of older versions take the names and value forms of newer
// ones. Rule tables rename or delete sections and variables; converters turn
// one variable into its new form.
#pragma once

#include "platform/variable.h"
#include "runtime/config_loader.h"

#include <string>

// A new variable, or NULL when the old one is to disappear.
using VariableConverter = Variable* (*)(void* argument, Variable* var);

// One row of a rule table; a NULL old name ends the table.
struct VariableRule
{
    const char* oldName;
    const char* newName; // NULL: deleted (or, with a converter, kept under the converter's name)
    VariableConverter convert;
    void* argument;
};

struct SectionRule
{
    const char* oldName;
    const char* newName;
    const VariableRule* rules; // NULL: none
};

// The file converted in memory, or NULL (reported on standard error) when
// it cannot be read, does not parse, or a rename fails.
ConfigTree* ConvertConfiguration(const char* path);
// The renames, deletions and conversions on a loaded tree; false (reported)
// when a rename fails, the tree then being partly converted.
bool ConvertConfigTree(ConfigTree* config);
// The settings text of a tree: each section's header, its variables one a
// line, then a blank line.
bool FormatConfiguration(const ConfigTree* config, std::string* text);
// Replaces the file (the target of a link) whole: 0, or -1 (reported) with
// the file left as it was.
int WriteConfiguration(const ConfigTree* config, const char* path);

// A bool becomes the text of argument[0] (no) or argument[1] (yes).
Variable* BoolToAgentType(void* argument, Variable* var);
// Sets the int flag the argument points to; the variable disappears.
Variable* NoteCountryId(void* argument, Variable* var);
// Disappears when the flag is set, else stays (a copy).
Variable* KeepFilledWithoutCountryId(void* argument, Variable* var);

struct SamplesModes
{
    const char* none;
    const char* const* enabled; // ended by NULL
};
// A text becomes a bool, true for one of the enabled modes; anything that is
// not a text stays as it is.
Variable* SamplesModeToBool(void* argument, Variable* var);
// Keeps root and the machine's standard users of a colon-separated list, in
// their order; anything but a text disappears.
Variable* FilterPrivilegedUsers(void* argument, Variable* var);
