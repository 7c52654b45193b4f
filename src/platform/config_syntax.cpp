/*
 * Reads and rewrites settings files made of [section] headers and name=value lines. ReadLine
 * fetches a line, uu_config_parse_line turns it into a section or a typed variable, and WalkFile
 * hands these items to a visitor together with the section they stand in; the lookup functions and
 * the section writer are such visitors. A value's type is worked out from its text, so the writer
 * quotes strings that would otherwise come back as a number or a boolean. Callers own the items
 * and variables they receive, and an OK result with a null item means there was nothing to return.
 */
#include "platform/config_syntax.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "platform/file_replace.h"
#include "platform/uu_buffer.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

const char kSource[] = "Shared/Library/Platform/Unix/uu_config";

bool IsSpace(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Moves the start and shortens the length without writing to the text, so it works on a range in
// the middle of a line. A blank range ends with length 0.
void Trim(const char** text, size_t* length)
{
    const char* p = *text;
    size_t n = *length;
    while (n > 0 && IsSpace(*p)) {
        ++p;
        --n;
    }
    while (n > 0 && IsSpace(p[n - 1]))
        --n;
    *text = p;
    *length = n;
}

// The word must be given in lower case, since just the text is folded. Both must end together:
// "yesterday" does not match "yes", and neither does "ye".
bool EqualsNoCase(const char* p, size_t n, const char* word)
{
    size_t i = 0;
    for (; i < n && word[i] != 0; ++i)
        if (TuAsciiToLower(static_cast<unsigned char>(p[i])) != word[i])
            return false;
    return i == n && word[i] == 0;
}

// The 99 is larger than any base in use, so a character that is no digit ends the scan in
// ParseNumber by the same test as a digit too large for the base.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Overflow arises just from multiplying by the unit. Digits that are too large by themselves
// saturate and still count as a number.
enum class NumberKind
{
    NotNumber,
    Number,
    Overflow
};

// A number as strtoll reads it with base 0 (saturating), over a bounded range,
// optionally followed by white space and one binary unit.
NumberKind ParseNumber(const char* p, size_t n, int64_t* out)
{
    size_t i = 0;
    while (i < n && IsSpace(p[i]))
        ++i;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        ++i;
    }
    unsigned base = 10;
    // The prefix counts if a hex digit follows. "0x" alone is read as octal 0 followed by the unit
    // "x", which does not exist, and so ends up as a string.
    if (i + 2 < n && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X') && DigitValue(p[i + 2]) < 16) {
        base = 16;
        i += 2;
    } else if (i < n && p[i] == '0') {
        // "010" gives 8. In "09" the 9 ends the octal digits and is then refused as a unit, so the
        // text is not a number.
        base = 8;
    }
    // The negative range reaches one further, to 2^63, so that the smallest int64_t can be read.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t magnitude = 0;
    bool saturated = false;
    size_t digits = 0;
    for (; i < n; ++i, ++digits) {
        int d = DigitValue(p[i]);
        if (d >= static_cast<int>(base))
            break;
        // Digits after saturation are still consumed, so that the unit is looked for behind the
        // last one.
        if (saturated)
            continue;
        // Tests before multiplying, so nothing wraps. With 922337203685477580 read so far, a 7
        // passes because (limit - 7) / 10 equals that value, and an 8 saturates because the
        // quotient is one lower.
        if (magnitude > (limit - static_cast<unsigned>(d)) / base) {
            magnitude = limit;
            saturated = true;
        } else {
            magnitude = magnitude * base + static_cast<unsigned>(d);
        }
    }
    if (digits == 0)
        return NumberKind::NotNumber;
    // Negating in unsigned arithmetic avoids signed overflow for a magnitude of 2^63.
    int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);

    int64_t unit = 1;
    if (i < n) {
        while (i < n && IsSpace(p[i]))
            ++i;
        const char* u = p + i;
        size_t ulen = n - i;
        // What follows the digits must be one unit letter, with or without an "i": "64k" gives
        // 65536 and "2 Mi" gives 2097152. Trailing white space alone is refused too, so callers
        // trim first.
        if (ulen == 0 || ulen > 2 || (ulen == 2 && u[1] != 'i'))
            return NumberKind::NotNumber;
        switch (u[0]) {
        case 'k':
        case 'K':
            unit = int64_t(1) << 10;
            break;
        case 'M':
            unit = int64_t(1) << 20;
            break;
        case 'G':
            unit = int64_t(1) << 30;
            break;
        case 'T':
            unit = int64_t(1) << 40;
            break;
        default:
            return NumberKind::NotNumber;
        }
    }
    // "8388607T" still fits, while "8388608T" is exactly 2^63 and overflows.
    if (__builtin_mul_overflow(value, unit, out))
        return NumberKind::Overflow;
    return NumberKind::Number;
}

// A NUL-terminated copy of a text range: on the stack when short.
class TextCopy
{
public:
    // Up to 255 characters fit the local array with their NUL. Beyond that malloc is used, and
    // get() returns null if it fails, which callers must check.
    TextCopy(const char* p, size_t n)
    {
        text_ = n < sizeof(local_) ? local_ : static_cast<char*>(malloc(n + 1));
        if (text_ != nullptr) {
            memcpy(text_, p, n);
            text_[n] = 0;
        }
    }
    ~TextCopy()
    {
        if (text_ != local_)
            free(text_);
    }
    // A copy would take over text_, which may point into the other object's local array or at
    // memory that object frees.
    TextCopy(const TextCopy&) = delete;
    TextCopy& operator=(const TextCopy&) = delete;
    const char* get() const { return text_; }

private:
    char local_[256];
    char* text_;
};

char* DupRange(const char* p, size_t n)
{
    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy != nullptr) {
        memcpy(copy, p, n);
        copy[n] = 0;
    }
    return copy;
}

// Types a trimmed, non-empty value into a new variable of that name.
UuConfigResult MakeVariable(const char* name, const char* value, size_t n, Variable** out)
{
    int64_t number = 0;
    // The order of the tests fixes the type: number, then boolean, then string. A quoted value
    // begins with a quote and fails the first two, so "42" in quotes stays a string.
    switch (ParseNumber(value, n, &number)) {
    case NumberKind::Overflow:
        return UU_CONFIG_BAD_NUMBER;
    case NumberKind::Number: {
        int64_t* box = VariableBoxInt64(number);
        *out = box != nullptr ? VariableNewInt64(name, box, false) : nullptr;
        return *out != nullptr ? UU_CONFIG_OK : UU_CONFIG_NO_MEMORY;
    }
    case NumberKind::NotNumber:
        break;
    }
    bool isTrue = EqualsNoCase(value, n, "yes") || EqualsNoCase(value, n, "true");
    if (isTrue || EqualsNoCase(value, n, "no") || EqualsNoCase(value, n, "false")) {
        int32_t* box = VariableBoxInt(isTrue ? 1 : 0);
        *out = box != nullptr ? VariableNewBool(name, box, false) : nullptr;
        return *out != nullptr ? UU_CONFIG_OK : UU_CONFIG_NO_MEMORY;
    }
    if (value[0] == '"') {
        // The length test catches a lone quote, which would otherwise serve as both the opening
        // and the closing one. Quotes further inside are kept as ordinary characters.
        if (n < 2 || value[n - 1] != '"')
            return UU_CONFIG_UNCLOSED_QUOTE;
        ++value;
        n -= 2;
    }
    char* text = DupRange(value, n);
    *out = text != nullptr ? VariableNewString(name, text, false) : nullptr;
    return *out != nullptr ? UU_CONFIG_OK : UU_CONFIG_NO_MEMORY;
}

// End is reported when not a single byte was left; a last line without a delimiter is still a
// Line.
enum class LineStatus
{
    Line,
    End,
    NoMemory,
    ReadError
};

// Doubles the line buffer (from 1024 bytes) until it holds `needed` bytes.
bool MakeRoom(char** buffer, size_t* size, size_t needed)
{
    // Growing to 3000 bytes goes from 1024 over 2048 to 4096. If it fails, buffer and size are
    // unchanged and still belong to the caller.
    if (*buffer != nullptr && *size >= needed)
        return true;
    size_t grown = *size == 0 ? 1024 : *size;
    while (grown < needed) {
        if (grown > SIZE_MAX / 2)
            return false;
        grown *= 2;
    }
    char* bigger = static_cast<char*>(realloc(*buffer, grown));
    if (bigger == nullptr)
        return false;
    *buffer = bigger;
    *size = grown;
    return true;
}

// Reads up to and including the delimiter, or up to a NUL byte, which is dropped; what follows the
// NUL is the next line. The stream is locked once for the whole line, which is what allows the
// unlocked calls inside.
LineStatus ReadLine(char** buffer, size_t* size, int delimiter, FILE* file, size_t* length)
{
    size_t pos = 0;
    bool any = false;
    LineStatus status = LineStatus::Line;
    flockfile(file);
    for (;;) {
        int c = getc_unlocked(file);
        if (c == EOF)
            break;
        any = true;
        if (c == 0)
            break;
        // Room for this character and the closing NUL.
        if (!MakeRoom(buffer, size, pos + 2)) {
            status = LineStatus::NoMemory;
            break;
        }
        (*buffer)[pos++] = static_cast<char>(c);
        if (c == delimiter)
            break;
    }
    // A line whose first byte is NUL has stored nothing, so the buffer may not exist yet.
    if (status == LineStatus::Line && any && !MakeRoom(buffer, size, pos + 1))
        status = LineStatus::NoMemory;
    // Checked even when nothing was read, so that a failing file is not taken for one that has
    // ended.
    if (status == LineStatus::Line && ferror_unlocked(file))
        status = LineStatus::ReadError;
    funlockfile(file);
    if (status != LineStatus::Line)
        return status;
    if (!any)
        return LineStatus::End;
    (*buffer)[pos] = 0;
    *length = pos;
    return LineStatus::Line;
}

// Walks a settings file item by item, telling the visitor the section each
// item belongs to (NULL above the first header); the visitor returns false to
// stop. The reader's result.
template <typename Visitor> int WalkFile(FILE* file, Visitor visit)
{
    char* line = nullptr;
    size_t size = 0;
    int counter = 0;
    char* section = nullptr;
    int result;
    for (;;) {
        config_item* item = nullptr;
        result = uu_config_read_item(file, &counter, &item, &line, &size);
        if (result != UU_CONFIG_OK || item == nullptr)
            break;
        // For a header the visitor is still told the section before it, as the current name
        // changes afterwards.
        bool more = visit(section, item);
        if (item->kind == CONFIG_ITEM_SECTION) {
            free(section);
            // The name moves from the item to the walker; clearing the item's pointer keeps
            // uu_config_item_free from freeing it.
            section = item->section;
            item->section = nullptr;
        }
        uu_config_item_free(item);
        if (!more)
            break;
    }
    free(section);
    free(line);
    // Stopping early gives OK, so faulty lines behind the stopping point go unnoticed.
    return result;
}

bool InSection(const char* wanted, const char* current)
{
    return current != nullptr && TuStrCaseCmp(wanted, current) == 0;
}

// Builds a list of NUL-terminated texts ended by one more NUL into a caller's
// buffer; a text that does not fit is cut and ends the list.
class ListBuilder
{
public:
    // The size must be at least 2, for the two closing NULs; with less, size_ - 2 in Add would
    // wrap around. Callers turn smaller buffers away.
    ListBuilder(char* buffer, size_t size) : buffer_(buffer), size_(size) {}

    bool full() const { return done_; }

    void Add(const char* text)
    {
        if (done_)
            return;
        for (; *text != 0; ++text) {
            // In a buffer of 6, "ab" takes 3 bytes and "cde" is cut to "c"; the two NULs fill
            // positions 4 and 5, and the result is 5.
            if (pos_ >= size_ - 2) {
                buffer_[pos_] = 0;
                buffer_[pos_ + 1] = 0;
                End(pos_ + 1);
                return;
            }
            buffer_[pos_++] = *text;
        }
        buffer_[pos_++] = 0;
        // An exact fit: in a buffer of 8, "ab" and "cde" use 7 bytes with their NULs, the last
        // byte closes the list and the result is 7.
        if (pos_ == size_ - 1) {
            buffer_[pos_] = 0;
            End(pos_);
        }
    }

    // Returns the bytes used without the list's final NUL: "ab" alone gives 3.
    size_t Finish()
    {
        if (!done_) {
            buffer_[pos_] = 0;
            End(pos_);
        }
        return result_;
    }

private:
    void End(size_t result)
    {
        done_ = true;
        result_ = result;
    }

    char* buffer_;
    size_t size_;
    size_t pos_ = 0;
    size_t result_ = 0;
    bool done_ = false;
};

FILE* OpenForReading(const char* path)
{
    return path != nullptr ? fopen(path, "re") : nullptr;
}

size_t EmptyList(char* buffer, size_t size)
{
    if (size > 0)
        buffer[0] = 0;
    return 0;
}

// Appends one item outside the replaced section in its normal form.
bool AppendNormalised(uu_buffer* out, const config_item* item)
{
    // Just the name and value of an item survive, so original spacing is lost and a number such as
    // 64k is written out as 65536.
    if (item->kind == CONFIG_ITEM_SECTION)
        return uu_buffer_printf(out, "[%s]\n", item->section) != nullptr;
    const Variable* var = item->variable;
    // A name read from an indented line may begin with a comment mark; the
    // indent keeps the line from reading back as a comment.
    if ((var->name[0] == '#' || var->name[0] == ';') && uu_buffer_append_str(out, " ") == nullptr)
        return false;
    switch (var->type) {
    case VARIABLE_INT:
    case VARIABLE_INT64:
        if (!VariableHasValue(var))
            return uu_buffer_printf(out, "%s\n", var->name) != nullptr;
        return uu_buffer_printf(out, "%s=%lld\n", var->name, static_cast<long long>(VariableGetInt64(var))) !=
               nullptr;
    case VARIABLE_BOOL:
        return uu_buffer_printf(out, "%s=%s\n", var->name, VariableGetBool(var) ? "yes" : "no") != nullptr;
    default: {
        const char* text = VariableGetString(var);
        const char* format = uu_config_reads_back_bare(text) ? "%s=%s\n" : "%s=\"%s\"\n";
        return uu_buffer_printf(out, format, var->name, text) != nullptr;
    }
    }
}

} // namespace

// Whether a string written bare after '=' reads back as the same string.
bool uu_config_reads_back_bare(const char* value)
{
    size_t n = strlen(value);
    if (n == 0 || IsSpace(value[0]) || IsSpace(value[n - 1]) || value[0] == '"')
        return false;
    int64_t number = 0;
    if (ParseNumber(value, n, &number) != NumberKind::NotNumber)
        return false;
    return !(EqualsNoCase(value, n, "yes") || EqualsNoCase(value, n, "true") ||
             EqualsNoCase(value, n, "no") || EqualsNoCase(value, n, "false"));
}

void str_trim(char** text, size_t* length)
{
    // Trim works on a const pointer, so the caller's own pointer is moved by the distance found.
    const char* p = *text;
    Trim(&p, length);
    *text += p - *text;
}

// Returns the length including the delimiter, or -1. errno is set here for bad arguments and lack
// of memory, but not for end of file, so a caller has to ask the stream about that.
ssize_t uu_config_getline(char** buffer, size_t* size, int delimiter, FILE* file)
{
    if (buffer == nullptr || size == nullptr || file == nullptr || (*buffer == nullptr && *size != 0)) {
        errno = EINVAL;
        return -1;
    }
    if (*buffer == nullptr) {
        *buffer = static_cast<char*>(malloc(1024));
        if (*buffer == nullptr) {
            errno = ENOMEM;
            return -1;
        }
        *size = 1024;
    }
    size_t length = 0;
    switch (ReadLine(buffer, size, delimiter, file, &length)) {
    case LineStatus::Line:
        return static_cast<ssize_t>(length);
    case LineStatus::NoMemory:
        errno = ENOMEM;
        return -1;
    case LineStatus::End:
    case LineStatus::ReadError:
        break;
    }
    return -1;
}

UuConfigResult config_parse_assignment(Variable** out, const char* text, size_t length, bool allowBareName)
{
    *out = nullptr;
    length = strnlen(text, length);
    Trim(&text, &length);
    // The first equals sign splits the line, so "a=b=c" gives the name "a" and the value "b=c".
    const char* equals = static_cast<const char*>(memchr(text, '=', length));
    if (equals == nullptr) {
        if (!allowBareName)
            return UU_CONFIG_NO_ASSIGNMENT;
        // A name without a value becomes an integer variable that holds none.
        if (length == 0)
            return UU_CONFIG_EMPTY_PART;
        TextCopy name(text, length);
        if (name.get() == nullptr)
            return UU_CONFIG_NO_MEMORY;
        *out = VariableNewInt(name.get(), nullptr, true);
        return *out != nullptr ? UU_CONFIG_OK : UU_CONFIG_NO_MEMORY;
    }
    const char* namePart = text;
    size_t nameLength = static_cast<size_t>(equals - text);
    const char* value = equals + 1;
    // For "size = 64k" the sign is at 5, which leaves 4 characters for the value; trimming then
    // makes the name 4 long and the value 3.
    size_t valueLength = length - nameLength - 1;
    Trim(&namePart, &nameLength);
    Trim(&value, &valueLength);
    if (nameLength == 0 || valueLength == 0)
        return UU_CONFIG_EMPTY_PART;
    TextCopy name(namePart, nameLength);
    if (name.get() == nullptr)
        return UU_CONFIG_NO_MEMORY;
    return MakeVariable(name.get(), value, valueLength, out);
}

UuConfigResult uu_config_parse_line(const char* line, size_t length, config_item** out, bool allowBareNames,
                                    bool sectionsOnly)
{
    *out = nullptr;
    length = strnlen(line, length);
    // Tested before trimming, so a comment mark counts in the first column alone. An indented
    // "#x=1" is an assignment to "#x".
    if (length == 0 || line[0] == '#' || line[0] == ';')
        return UU_CONFIG_OK;
    Trim(&line, &length);
    if (length == 0)
        return UU_CONFIG_OK;
    if (line[0] == '[') {
        // Three characters are the least a header can have, so "[]" is refused. Spaces inside the
        // brackets stay part of the name.
        if (length < 3 || line[length - 1] != ']')
            return UU_CONFIG_BAD_SECTION;
        *out = uu_config_item_new_section(line + 1, length - 2);
        return *out != nullptr ? UU_CONFIG_OK : UU_CONFIG_NO_MEMORY;
    }
    // Other lines are skipped unparsed here, so errors in them are not reported.
    if (sectionsOnly)
        return UU_CONFIG_OK;
    Variable* var = nullptr;
    UuConfigResult result = config_parse_assignment(&var, line, length, allowBareNames);
    if (result != UU_CONFIG_OK)
        return result;
    *out = uu_config_item_new_variable(var);
    // The item takes over the variable just when it is created; until then it has to be freed
    // here.
    if (*out == nullptr) {
        VariableFree(var);
        return UU_CONFIG_NO_MEMORY;
    }
    return UU_CONFIG_OK;
}

// Skips blank lines and comments until there is an item, an error or the end. The buffer is reused
// from call to call and belongs to the caller, who frees it even after an error.
UuConfigResult uu_config_read_item(FILE* file, int* lineCounter, config_item** out, char** lineBuffer,
                                   size_t* bufferSize)
{
    *out = nullptr;
    for (;;) {
        size_t length = 0;
        switch (ReadLine(lineBuffer, bufferSize, '\n', file, &length)) {
        case LineStatus::End:
            return UU_CONFIG_OK;
        case LineStatus::NoMemory:
            return UU_CONFIG_NO_MEMORY;
        case LineStatus::ReadError:
            return UU_CONFIG_READ_ERROR;
        case LineStatus::Line:
            break;
        }
        // Counts skipped lines too, so after a parse error a counter begun at 0 holds the number
        // of the rejected line.
        ++*lineCounter;
        UuConfigResult result = uu_config_parse_line(*lineBuffer, length, out, false, false);
        if (result != UU_CONFIG_OK || *out != nullptr)
            return result;
    }
}

config_item* uu_config_item_new_section(const char* name, size_t length)
{
    config_item* item = static_cast<config_item*>(calloc(1, sizeof(config_item)));
    char* copy = DupRange(name, length);
    // Freeing both is right whichever allocation failed, since free accepts null.
    if (item == nullptr || copy == nullptr) {
        free(item);
        free(copy);
        return nullptr;
    }
    item->kind = CONFIG_ITEM_SECTION;
    item->section = copy;
    return item;
}

config_item* uu_config_item_new_variable(Variable* var)
{
    config_item* item = static_cast<config_item*>(calloc(1, sizeof(config_item)));
    if (item == nullptr)
        return nullptr;
    item->kind = CONFIG_ITEM_VARIABLE;
    item->variable = var;
    return item;
}

// The kind decides which member is owned and freed. A null item is accepted, which callers use
// after parsing a comment or a failed line.
void uu_config_item_free(config_item* item)
{
    if (item == nullptr)
        return;
    if (item->kind == CONFIG_ITEM_SECTION)
        free(item->section);
    else
        VariableFree(item->variable);
    free(item);
}

UuConfigResult uu_config_parse_variable(const char* text, size_t length, Variable** out)
{
    *out = nullptr;
    config_item* item = nullptr;
    UuConfigResult result = uu_config_parse_line(text, length, &item, false, false);
    if (result != UU_CONFIG_OK || item == nullptr)
        return result;
    if (item->kind == CONFIG_ITEM_SECTION) {
        uu_config_item_free(item);
        return UU_CONFIG_UNEXPECTED_SECTION;
    }
    *out = item->variable;
    // Frees the shell alone, because the variable now belongs to the caller.
    free(item);
    return UU_CONFIG_OK;
}

// The first variable of that name in the section decides. If it is not an integer, the search
// still ends and the default is returned, as it is when a rejected line comes first.
int uu_config_get_int(const char* section, const char* name, int defaultValue, const char* path)
{
    if (section == nullptr || name == nullptr)
        return defaultValue;
    FILE* file = OpenForReading(path);
    if (file == nullptr)
        return defaultValue;
    int result = defaultValue;
    WalkFile(file, [&](const char* current, const config_item* item) {
        if (item->kind != CONFIG_ITEM_VARIABLE || !InSection(section, current) ||
            TuStrCaseCmp(name, item->variable->name) != 0)
            return true;
        if (VariableIsType(VARIABLE_INT64, item->variable))
            result = static_cast<int>(VariableGetInt64(item->variable));
        return false;
    });
    fclose(file);
    return result;
}

// With both names given, copies one value. Without a section it lists the section names, and
// without a name the variables of the section, as NUL-terminated texts. A file that cannot be
// opened yields the default in all three cases.
size_t uu_config_get_string(const char* section, const char* name, const char* defaultValue, char* buffer,
                            size_t size, const char* path)
{
    if (size == 0)
        return 0;
    if (defaultValue == nullptr)
        defaultValue = "";
    FILE* file = OpenForReading(path);
    if (file == nullptr) {
        TuStrCopy(buffer, size, defaultValue);
        return strlen(buffer);
    }
    if (section == nullptr || name == nullptr) {
        if (size < 2) {
            fclose(file);
            return EmptyList(buffer, size);
        }
        ListBuilder list(buffer, size);
        WalkFile(file, [&](const char* current, const config_item* item) {
            // A section that appears twice in the file is listed twice.
            if (section == nullptr && item->kind == CONFIG_ITEM_SECTION)
                list.Add(item->section);
            else if (section != nullptr && item->kind == CONFIG_ITEM_VARIABLE && InSection(section, current))
                list.Add(item->variable->name);
            return !list.full();
        });
        fclose(file);
        return list.Finish();
    }
    bool found = false;
    WalkFile(file, [&](const char* current, const config_item* item) {
        if (item->kind != CONFIG_ITEM_VARIABLE || !InSection(section, current) ||
            TuStrCaseCmp(name, item->variable->name) != 0)
            return true;
        const Variable* var = item->variable;
        found = true;
        // Values come out in normal form: "true" reads as "yes" and "64k" as "65536". A variable
        // without a value falls through to the default.
        if (var->type == VARIABLE_STRING && VariableHasValue(var))
            TuStrCopy(buffer, size, VariableGetString(var));
        else if (var->type == VARIABLE_BOOL && VariableHasValue(var))
            TuStrCopy(buffer, size, VariableGetBool(var) ? "yes" : "no");
        else if (VariableIsType(VARIABLE_INT64, var) && VariableHasValue(var))
            TuStrPrintf(buffer, size, "%lli", static_cast<long long>(VariableGetInt64(var)));
        else
            found = false;
        return false;
    });
    fclose(file);
    if (!found)
        TuStrCopy(buffer, size, defaultValue);
    return strlen(buffer);
}

// Lists the section's variables as name=value texts, strings without their quotes. Sections of the
// same name are joined, since the walk goes on through the whole file.
size_t uu_config_get_section(const char* section, char* buffer, size_t size, const char* path)
{
    if (size == 0)
        return 0;
    FILE* file = section != nullptr ? OpenForReading(path) : nullptr;
    if (file == nullptr || size < 2) {
        if (file != nullptr)
            fclose(file);
        return EmptyList(buffer, size);
    }
    ListBuilder list(buffer, size);
    WalkFile(file, [&](const char* current, const config_item* item) {
        if (item->kind != CONFIG_ITEM_VARIABLE || !InSection(section, current))
            return true;
        const Variable* var = item->variable;
        char text[4096];
        if (var->type == VARIABLE_BOOL)
            TuStrPrintf(text, sizeof(text), "%s=%s", var->name, VariableGetBool(var) ? "yes" : "no");
        else if (VariableIsType(VARIABLE_INT64, var))
            TuStrPrintf(text, sizeof(text), "%s=%lld", var->name,
                        static_cast<long long>(VariableGetInt64(var)));
        else
            TuStrPrintf(text, sizeof(text), "%s=%s", var->name, VariableGetString(var));
        list.Add(text);
        return !list.full();
    });
    fclose(file);
    return list.Finish();
}

// Replaces a section by rebuilding the whole file in memory: the others are kept in normal form,
// the old one is left out and the new one goes to the end. With section "a" and the entry "x=5", a
// file holding [a], [b] and [A] becomes [b] followed by [a] with x=5. Null or empty entries leave
// just the header. Comments and blank lines are not carried over.
bool uu_config_write_section(const char* section, const char* entries, const char* path)
{
    // "[]" would not read back as a header.
    if (section == nullptr || section[0] == 0 || path == nullptr || strchr(section, '\n') != nullptr)
        return false;
    // Each entry must read back as one line: a line end would split it, and a
    // line the reader rejects would make the whole file unreadable.
    for (const char* entry = entries; entry != nullptr && *entry != 0; entry += strlen(entry) + 1) {
        if (strchr(entry, '\n') != nullptr)
            return false;
        config_item* item = nullptr;
        UuConfigResult result = uu_config_parse_line(entry, strlen(entry), &item, false, false);
        // A comment or an empty result leaves the item null, which the free accepts.
        uu_config_item_free(item);
        if (result != UU_CONFIG_OK)
            return false;
    }

    // Through a link the file it names is rewritten, as an in-place write would.
    char resolved[PATH_MAX];
    const char* target = path;
    struct stat link;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (realpath(path, resolved) == nullptr)
            return false;
        target = resolved;
    }

    struct stat original;
    bool exists = false;
    uu_buffer* content = uu_buffer_create(0);
    if (content == nullptr)
        return false;
    bool ok = true;
    FILE* file = fopen(target, "re");
    if (file != nullptr) {
        // The file's attributes are taken from the open descriptor, so they belong to the very
        // file being read; without them the replacement is not attempted.
        exists = fstat(fileno(file), &original) == 0;
        ok = exists;
        bool skipping = false;
        int result = WalkFile(file, [&](const char*, const config_item* item) {
            // Decided anew at each header, so all sections of this name are dropped, and lines
            // above the first header are kept.
            if (item->kind == CONFIG_ITEM_SECTION)
                skipping = TuStrCaseCmp(item->section, section) == 0;
            if (!skipping)
                ok = ok && AppendNormalised(content, item);
            return ok;
        });
        // Lines the reader rejects would be lost: leave the file as it is.
        ok = ok && result == UU_CONFIG_OK;
        fclose(file);
    } else if (errno != ENOENT) {
        ok = false;
    }
    ok = ok && uu_buffer_printf(content, "[%s]\n", section) != nullptr;
    for (const char* entry = entries; ok && entry != nullptr && *entry != 0; entry += strlen(entry) + 1)
        ok = uu_buffer_printf(content, "%s\n", entry) != nullptr;
    // Nothing on disk is touched before this call, so a failure in the steps above leaves the old
    // file as it was. The old attributes go along if there was a file.
    ok = ok && FileReplaceContents(target, uu_buffer_data_or_null(content), uu_buffer_length(content),
                                   exists ? &original : nullptr, 0666, false);
    uu_buffer_free(content);
    return ok;
}

bool uu_config_write_string(const char* section, const char* name, const char* value)
{
    PELKS_CHECK(section == nullptr && name == nullptr && value == nullptr, kSource, 398);
    return true;
}
