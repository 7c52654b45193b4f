/*
 * Reports the words of a command line through a callback and prints the option table as aligned
 * help. CmdlParse holds the word index and lends it to the long and short option parsers, which
 * advance it when they take the next word as an argument. Rows are searched from the top, so the
 * first match wins, and the end row is what stops each loop over the table.
 */
#include "platform/cmdline.h"

#include "base/abort.h"
#include "base/tu_charset.h"

#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

const char kSource[] = "Shared/Library/CodeUtils/cmdl_parse";
const uint32_t kFlags = CMDL_HIDDEN | CMDL_OPTIONAL_ARG;
const size_t kHelpUnits = 512;
const size_t kLineWidth = 79;

bool IsEnd(const CmdlOption* row)
{
    // All three fields must be empty, because a row with id 0 and only a help text is a line of
    // its own in the help.
    return row->id == 0 && row->longName == nullptr && row->help == nullptr;
}

bool HasShortForm(const CmdlOption* row)
{
    // Tests the whole id word, so a row with a flag bit set has no short form. The range check
    // also keeps the value within what isprint accepts.
    return row->id >= 1 && row->id <= 255 && isprint(static_cast<int>(row->id));
}

const CmdlOption* FindLongOption(const CmdlOption* table, const char* name, size_t length)
{
    // The name may run on into "=value", so it is compared by length; a shortened option name does
    // not match.
    for (const CmdlOption* row = table; !IsEnd(row); ++row)
        if (row->longName != nullptr && strlen(row->longName) == length &&
            memcmp(row->longName, name, length) == 0)
            return row;
    return nullptr;
}

void ParseLongOption(int argc, char** argv, int* index, const CmdlOption* table, CmdlCallback callback,
                     void* context)
{
    char* word = argv[*index];
    char* name = word + 2;
    char* equals = strchr(name, '=');
    // For --depth=3 the name is "depth" with length 5, and the value passed on is "3".
    size_t length = equals != nullptr ? static_cast<size_t>(equals - name) : strlen(name);
    const CmdlOption* row = FindLongOption(table, name, length);
    if (row == nullptr) {
        callback(CMDL_UNKNOWN, nullptr, word, context);
        return;
    }
    uint32_t id = row->id & ~kFlags;
    if (row->argName == nullptr) {
        if (equals != nullptr)
            callback(CMDL_EXTRA_ARG, nullptr, word, context);
        else
            callback(id, row, nullptr, context);
        return;
    }
    if (equals != nullptr) {
        callback(id, row, equals + 1, context);
    } else if (*index + 1 < argc && argv[*index + 1] != nullptr && argv[*index + 1][0] != '-') {
        ++*index;
        callback(id, row, argv[*index], context);
    } else if ((row->id & CMDL_OPTIONAL_ARG) != 0) {
        callback(id, row, nullptr, context);
    } else {
        callback(CMDL_MISSING_ARG, nullptr, word, context);
    }
}

void ParseShortOptions(int argc, char** argv, int* index, const CmdlOption* table, CmdlCallback callback,
                       void* context)
{
    char* word = argv[*index];
    // Letters can share a word: if x takes no argument and o takes one, -xofile reports x and then
    // o with "file".
    for (char* p = word + 1; *p != 0; ++p) {
        const CmdlOption* row = CmdlFindShortOption(table, *p);
        if (row == nullptr) {
            // This text lives on the stack, so the callback must copy it to keep it.
            char text[3] = {'-', *p, 0};
            callback(CMDL_UNKNOWN, nullptr, text, context);
            continue;
        }
        uint32_t id = row->id & ~kFlags;
        if (row->argName == nullptr) {
            callback(id, row, nullptr, context);
            continue;
        }
        if (p[1] != 0) {
            callback(id, row, p + 1, context);
        } else if (*index + 1 < argc && argv[*index + 1] != nullptr) {
            ++*index;
            callback(id, row, argv[*index], context);
        } else {
            callback(CMDL_MISSING_ARG, nullptr, word, context);
        }
        // The rest of the word was the argument, so it must not be read as more letters.
        return;
    }
}

// Prints a help text that starts at column w + 10, breaking it at white space
// so that lines end before column 79; continuation lines are indented.
void PrintWrapped(const wchar_t* text, size_t w, FILE* stream)
{
    size_t column = w + 10;
    bool first = true;
    const wchar_t* rest = text;
    for (;;) {
        size_t room = column < kLineWidth ? kLineWidth - column : 0;
        // From column 15 there is room for 64, so a rest of up to 63 characters is printed without
        // a break.
        if (wcslen(rest) < room)
            break;
        size_t piece = 0;
        // Past column 54 too little room is left: nothing is printed on this line, and the text
        // starts on the next one, at column 54 when this is the first break.
        size_t next = 52;
        if (column <= 54) {
            piece = room;
            // Looks backwards for the last white space that fits and breaks behind it; without
            // any, the text is cut after room characters.
            for (size_t k = room - 1; k >= 1; --k) {
                if (iswspace(static_cast<wint_t>(rest[k]))) {
                    piece = k + 1;
                    break;
                }
            }
            next = column;
        }
        if (first) {
            // Only the first break adds two columns: help that starts at column 15 continues at 17
            // on the lines below.
            next += 2;
            first = false;
        }
        wchar_t line[kHelpUnits];
        wmemcpy(line, rest, piece);
        line[piece] = 0;
        fprintf(stream, "%ls\n%*s", line, static_cast<int>(next), "");
        rest += piece;
        column = next;
    }
    fprintf(stream, "%ls", rest);
}

} // namespace

void CmdlParse(int argc, char** argv, const CmdlOption* table, CmdlCallback callback, void* context)
{
    // Cleared by "--", which is not reported itself; all later words are then plain, even those
    // with a dash. A lone "-" before it is skipped.
    bool options = true;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        char* word = argv[i];
        if (!options) {
            callback(CMDL_ARG, nullptr, word, context);
        } else if (strcmp(word, "--") == 0) {
            options = false;
        } else if (word[0] != '-') {
            callback(CMDL_ARG, nullptr, word, context);
        } else if (word[1] == 0) {
            continue;
        } else if (word[1] == '-') {
            ParseLongOption(argc, argv, &i, table, callback, context);
        } else {
            ParseShortOptions(argc, argv, &i, table, callback, context);
        }
    }
}

void CmdlPrintHelp(const CmdlOption* table, FILE* stream)
{
    // Width of the widest name with its argument, at least 5: --output=FILE counts 6 + 1 + 4 = 11.
    // Hidden rows count too, so hiding an option does not move the help column.
    size_t w = 5;
    for (const CmdlOption* row = table; !IsEnd(row); ++row) {
        if (row->longName == nullptr)
            continue;
        size_t chars = TuMbsCharCount(row->longName);
        if (row->argName != nullptr)
            chars += 1 + TuMbsCharCount(row->argName);
        if (chars > w)
            w = chars;
    }
    for (const CmdlOption* row = table; !IsEnd(row); ++row) {
        if ((row->id & CMDL_HIDDEN) != 0)
            continue;
        if (row->longName == nullptr && (row->id == 0 || row->id >= 256) && row->help != nullptr) {
            fprintf(stream, "%s\n", row->help);
            continue;
        }
        if (HasShortForm(row))
            fprintf(stream, "  -%c%c ", static_cast<int>(row->id), row->longName != nullptr ? ',' : ' ');
        else
            fputs("      ", stream);
        // An argument name is printed only behind a long name, so a row must not have one without
        // the other.
        PELKS_CHECK(row->argName == nullptr || row->longName != nullptr, kSource, 249);
        size_t used = 0;
        if (row->longName != nullptr) {
            fprintf(stream, "--%s", row->longName);
            used = TuMbsCharCount(row->longName);
            if (row->argName != nullptr) {
                fprintf(stream, "=%s", row->argName);
                used += 1 + TuMbsCharCount(row->argName);
            }
        }
        // With a long name, 6 columns of short form, 2 dashes, w and 2 blanks add up to the w + 10
        // that PrintWrapped starts from. The width loop must count the same parts as used, or the
        // subtraction would wrap.
        fprintf(stream, "%*s", static_cast<int>(w + 2 - used), "");
        if (row->help != nullptr) {
            wchar_t text[kHelpUnits];
            TuMbsToWcs(row->help, text, kHelpUnits);
            PrintWrapped(text, w, stream);
        }
        fputc('\n', stream);
    }
}

const CmdlOption* CmdlFindShortOption(const CmdlOption* table, char c)
{
    for (const CmdlOption* row = table; !IsEnd(row); ++row)
        if (HasShortForm(row) && static_cast<int>(row->id) == static_cast<int>(c))
            return row;
    return nullptr;
}

void CmdlHideOption(CmdlOption* table, uint32_t id)
{
    for (CmdlOption* row = table; !IsEnd(row); ++row) {
        // Ignores only the hidden bit, so hiding a row twice does no harm; an id with
        // CMDL_OPTIONAL_ARG must be passed with that bit.
        if ((row->id & ~CMDL_HIDDEN) == id) {
            row->id |= CMDL_HIDDEN;
            return;
        }
    }
}
