// Command-line option parser: walks an argument vector against a table of
// option rows and reports options, their arguments and plain words through one
// callback, in order; prints a help table of the options.
#pragma once

#include <cstdint>
#include <cstdio>

// Flag bits of the id word.
constexpr uint32_t CMDL_HIDDEN = 0x10000000;       // left out of the help
constexpr uint32_t CMDL_OPTIONAL_ARG = 0x20000000; // a long option's argument may be left out

// Codes the callback receives beside the options' own ids (with a NULL row).
constexpr uint32_t CMDL_ARG = 0x0ffffff0;         // a plain word
constexpr uint32_t CMDL_UNKNOWN = 0x0ffffff1;     // an unknown option
constexpr uint32_t CMDL_MISSING_ARG = 0x0ffffff2; // an option without its argument
constexpr uint32_t CMDL_EXTRA_ARG = 0x0ffffff3;   // a value for an option that takes none

// One row of an option table; the table ends with a row of id 0 whose long
// name and help are NULL. An id word that is a printable character is also
// the option's short form.
struct CmdlOption
{
    uint32_t id;
    const char* longName; // after "--"; NULL for none
    const char* argName;  // NULL when the option takes no argument
    const char* help;     // NULL for none
};

// The id has its flag bits cleared; the result is not used.
using CmdlCallback = int (*)(uint32_t id, const CmdlOption* row, char* value, void* context);

void CmdlParse(int argc, char** argv, const CmdlOption* table, CmdlCallback callback, void* context);
void CmdlPrintHelp(const CmdlOption* table, FILE* stream);
const CmdlOption* CmdlFindShortOption(const CmdlOption* table, char c);
void CmdlHideOption(CmdlOption* table, uint32_t id);
