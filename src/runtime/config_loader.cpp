/*
 * Turns INI-style text into a tree of sections and typed variables, from a file or from memory,
 * and writes such variables back as text. Both loaders loop over the line parser: a section item
 * starts a new list, and a variable item is appended to the section started last. A set of names
 * kept beside the tree catches duplicate sections. The file loader keeps its resources in one
 * FileLoad, so an early return frees them, while the buffer loader frees its item and tree by
 * hand. The other functions resolve paths, look up values and map parser codes to messages.
 */
#include "runtime/config_loader.h"

#include "base/abort.h"
#include "platform/config_syntax.h"
#include "runtime/event_log.h"
#include "runtime/localization.h"
#include "runtime/mem.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Labels handed to the exit and abort helpers together with a number that marks the failing step.
const char kConfigSource[] = "Src/lib/config/config";
const char kVariableSource[] = "Src/lib/misc/variableex";

// Counts the terminator, so the longest path RealPathDup accepts as resolved has 1023 characters.
constexpr size_t kPathBuffer = 1024;

constexpr qal_resid_t kIdCannotOpen = 0x15100059;
constexpr qal_resid_t kIdReadError = 0x1510010e;
constexpr qal_resid_t kIdBadStructure = 0x1510010f;
constexpr qal_resid_t kIdDuplicateSection = 0x15100098;
constexpr qal_resid_t kIdBufferDuplicateSection = 0x15100110;
constexpr qal_resid_t kIdVariableOutsideSection = 0x151000CA;
constexpr qal_resid_t kIdBadParameter = 0x1510007f;
constexpr qal_resid_t kIdCannotResolve = 0x151000bf;

struct ParseError
{
    qal_resid_t id;
    const char* text;
};

// Indexed directly by the line parser's result code, so the order matters: code 0 is success and
// code 4 the unterminated string. An entry inserted in the middle would shift the messages of the
// codes after it.
const ParseError kParseErrors[] = {
    {0x14100000, "IDUS_ERROR_QAL_SUCCESS|Success"},
    {0x14100002, "IDUS_NO_MEMORY|Insufficient memory"},
    {0x15100111, "IDUS_MISSING_EQSIGN|Missing '='"},
    {0x15100112, "IDUS_EMPTY_NAME_OR_VAL|Empty name or value"},
    {0x15100107, "IDUS_UNTERMINATED_STRING|Unterminated string"},
    {0x15100113, "IDUS_MISSING_RIGHTSQBRACKET|Missing ']'"},
    {0x14100003, "IDUS_ERROR_QAL_READ|Read error"},
    {0x15100114, "IDUS_VAR_ASSIGN_EXPECTED|Variable assignment expected"},
    {0x15100115, "IDUS_INCORR_BASE_UNIT|Incorrect base unit"},
};

// Element destructor of the tree. Each section was created with FreeVariable as its own, so one
// ListDestroy on the tree releases sections and variables alike.
void FreeSection(void* section)
{
    ListDestroy(static_cast<ConfigSection*>(section));
}

void FreeVariable(void* var)
{
    VariableFree(static_cast<Variable*>(var));
}

ConfigSection* NewSection(const char* name)
{
    return ListCreate(name, FreeVariable);
}

void Event(uint32_t classBits, qal_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
           const EventLogArgBase& a3)
{
    EventLogArgNull none;
    EventLogResource(kSinksEvent, classBits, id, a1, a2, a3, none, none, none, none);
}

void Event(uint32_t classBits, qal_resid_t id)
{
    EventLogArgNull none;
    Event(classBits, id, none, none, none);
}

// The state of one file load; whatever it holds is freed when it goes.
struct FileLoad
{
    // path and quiet must stay the first two members, because the loader sets them by position.
    const char* path;
    bool quiet;
    FILE* file = nullptr;
    char* lineBuffer = nullptr;
    size_t bufferSize = 0;
    int line = 0;
    // Set back to null when the finished tree goes to the caller; a tree still here is destroyed
    // with the load.
    ConfigTree* tree = nullptr;
    // The item being handled, reset to null after each pass so that the destructor does not free
    // it a second time.
    config_item* item = nullptr;

    ~FileLoad()
    {
        uu_config_item_free(item);
        std::free(lineBuffer);
        if (tree != nullptr)
            ListDestroy(tree);
        if (file != nullptr)
            std::fclose(file);
    }

    // A quiet problem is a warning and gives NULL; otherwise an error that
    // ends the program.
    uint32_t ClassBits() const { return quiet ? kLogWarning : kLogError; }
    [[noreturn]] void Exit(int line) const { ExitCheck_(kConfigSource, line, kExitConfigUnusable); }
};

// Section names already read, so that a duplicate is found in constant time:
// open addressing over the names the sections own, which stay in place while
// the tree is built (a table of nodes costs cache misses enough to grow
// superlinearly with large files).
class SectionNames
{
public:
    // The empty check comes first because Slot would compute its mask from size 0 and index
    // outside the table.
    bool Contains(const char* name) const
    {
        return !slots_.empty() && slots_[Slot(name, Hash(name))].name != nullptr;
    }
    // name must outlive the set.
    void Insert(const char* name)
    {
        // Keeps the table at most half full: the first name creates 64 slots, and the 33rd doubles
        // them to 128, since 33 * 2 exceeds 64. Callers test Contains first, as a repeated name
        // would be counted again.
        if ((used_ + 1) * 2 > slots_.size())
            Grow();
        const uint64_t hash = Hash(name);
        slots_[Slot(name, hash)] = {hash, name};
        ++used_;
    }

private:
    // A null name marks a free slot; the hash cannot, since 0 is a possible hash value.
    struct Entry
    {
        uint64_t hash = 0;
        const char* name = nullptr;
    };

    static uint64_t Hash(const char* name) { return std::hash<std::string_view>{}(name); }
    // The slot holding name, or the empty one where it would go.
    size_t Slot(const char* name, uint64_t hash) const
    {
        // Masking replaces a modulo only because the size is a power of two, 64 doubled as needed.
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        // Linear probing, which ends because Insert leaves at least half of the slots free.
        // Comparing hashes first avoids most string comparisons.
        while (slots_[i].name != nullptr &&
               (slots_[i].hash != hash || std::strcmp(slots_[i].name, name) != 0))
            i = (i + 1) & mask;
        return i;
    }
    void Grow()
    {
        // After the swap, slots_ is the larger empty table and old holds the entries. They are
        // placed again with their stored hashes, because a slot depends on the table size.
        std::vector<Entry> old(slots_.empty() ? 64 : slots_.size() * 2);
        old.swap(slots_);
        for (const Entry& e : old)
            if (e.name != nullptr)
                slots_[Slot(e.name, e.hash)] = e;
    }

    std::vector<Entry> slots_;
    size_t used_ = 0;
};

} // namespace

FILE* ConfigOpenFile(const char* path)
{
    // Without O_NONBLOCK, opening a FIFO for reading would wait here until a writer appears.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The checks look at the open descriptor rather than the path, so they describe the very file
    // that will be read. A file of exactly kConfigMaxFileBytes still passes.
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (static_cast<uintmax_t>(st.st_size) > kConfigMaxFileBytes)
        err = EFBIG;
    // The non-blocking flag was needed only for the open, so it is removed once the file is known
    // to be a regular one of acceptable size.
    const int flags = err == 0 ? fcntl(fd, F_GETFL) : -1;
    if (err == 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        err = errno;
    // On success the stream owns the descriptor, and fclose closes both.
    FILE* file = err == 0 ? fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        if (err == 0)
            err = errno;
        // close may change errno, so the first failure's code is put back for the caller.
        close(fd);
        errno = err;
    }
    return file;
}

qal_resid_t ConfigErrorResId(uint32_t code)
{
    // The unsigned comparison also catches a negative parser result: -1 arrives as 4294967295 and
    // aborts instead of indexing before the table.
    if (code >= sizeof kParseErrors / sizeof kParseErrors[0])
        AbortCheck(kConfigSource, 216);
    return kParseErrors[code].id;
}

const char* ConfigParseErrorText(uint32_t code)
{
    if (code >= sizeof kParseErrors / sizeof kParseErrors[0])
        AbortCheck(kConfigSource, 191);
    return LocalizedCString(kParseErrors[code].text);
}

// The caller owns the returned tree. Once load exists, a plain return is enough to clean up,
// because its destructor closes the file and frees the line buffer, the current item and the
// unfinished tree.
ConfigTree* ConfigLoadFile(const char* path, const char* rootName, ConfigOnOpenFn onOpen, bool quiet,
                           ConfigValidateFn validate)
{
    FileLoad load{path, quiet};
    load.file = ConfigOpenFile(path);
    if (load.file == nullptr) {
        if (quiet)
            return nullptr;
        // Saved at once, since building and writing the event may change errno.
        int err = errno;
        Event(kLogError, kIdCannotOpen, EventLogArg("File", path), EventLogArgErrno("Reason", err),
              EventLogArgNull());
        ExitCheck_(kConfigSource, 56, kExitConfigUnusable);
    }
    // Runs after the file has opened but before anything is parsed, so it is also called for a
    // file whose contents are then refused.
    if (onOpen != nullptr)
        onOpen(rootName, path);
    load.tree = ListCreate(rootName, FreeSection);
    if (load.tree == nullptr)
        ExitOutOfMemory(kConfigSource, 93);

    // The section that receives variables; null until the first section header.
    ConfigSection* current = nullptr;
    SectionNames names;
    for (;;) {
        int result =
            uu_config_read_item(load.file, &load.line, &load.item, &load.lineBuffer, &load.bufferSize);
        if (result != UU_CONFIG_OK) {
            Event(load.ClassBits(), kIdReadError, EventLogArgFmt("Location", "%s:%i", path, load.line),
                  EventLogArg("Reason", EventLogResId{ConfigErrorResId(static_cast<uint32_t>(result))}),
                  EventLogArgNull());
            if (quiet)
                return nullptr;
            load.Exit(73);
        }
        // An OK result without an item ends the load, keeping what has been read.
        if (load.item == nullptr)
            break;
        if (load.item->kind == CONFIG_ITEM_SECTION) {
            const char* name = load.item->section;
            if (names.Contains(name)) {
                Event(load.ClassBits(), kIdBadStructure, EventLogArgFmt("Location", "%s:%i", path, load.line),
                      EventLogArg("Reason", EventLogResId{kIdDuplicateSection}),
                      EventLogArg("Section", name));
                if (quiet)
                    return nullptr;
                load.Exit(91);
            }
            ConfigSection* section = NewSection(name);
            if (section == nullptr)
                ExitOutOfMemory(kConfigSource, 93);
            ListPushBack(load.tree, section);
            // Registers the section's own name rather than item->section, because the item is
            // freed at the end of this pass and the set stores only pointers.
            names.Insert(ListName(section));
            current = section;
        } else {
            Variable* var = load.item->variable;
            if (current == nullptr) {
                if (quiet)
                    return nullptr;
                Event(kLogError, kIdBadStructure, EventLogArgFmt("Location", "%s:%i", path, load.line),
                      EventLogArg("Reason", EventLogResId{kIdVariableOutsideSection}), EventLogArgNull());
                load.Exit(98);
            }
            // A rejected variable ends the program in a normal load. A quiet load only logs a
            // warning and still adds the variable below.
            if (validate != nullptr && !validate(ListName(current), var)) {
                Event(load.ClassBits(), kIdBadParameter, EventLogArg("Param", var->name), EventLogArgNull(),
                      EventLogArgNull());
                if (!quiet)
                    load.Exit(104);
            }
            // The item keeps its variable and is freed below, so the section needs a copy of its
            // own.
            Variable* copy = VariableCopy(var);
            if (copy == nullptr)
                ExitOutOfMemory(kConfigSource, 104);
            ListPushBack(current, copy);
        }
        uu_config_item_free(load.item);
        load.item = nullptr;
    }
    // Taking the tree out of load keeps the destructor from destroying what is returned.
    ConfigTree* tree = load.tree;
    load.tree = nullptr;
    return tree;
}

// Has no quiet mode: problems are logged as errors, and only running out of memory ends the
// program. For the text "[a]", newline, "x = 1" without a final newline, the result is section a
// with no variables, because the last line is not complete.
ConfigTree* ConfigLoadBuffer(const char* buffer, uint32_t length, bool allowBareNames,
                             ConfigValidateFn validate)
{
    ConfigTree* tree = ListCreate(nullptr, FreeSection);
    if (tree == nullptr)
        ExitOutOfMemory(kConfigSource, 122);
    // Releases the tree only; a caller still holding an item frees it first.
    auto fail = [tree] {
        ListDestroy(tree);
        return nullptr;
    };
    ConfigSection* current = nullptr;
    SectionNames names;
    const char* at = buffer;
    const char* end = buffer != nullptr ? buffer + length : buffer;
    for (;;) {
        // The comparison keeps memchr from being called on a null or used-up buffer.
        const char* eol = at != end ? static_cast<const char*>(std::memchr(at, '\n', end - at)) : nullptr;
        if (eol == nullptr)
            return tree;
        config_item* item = nullptr;
        int result =
            uu_config_parse_line(at, static_cast<size_t>(eol + 1 - at), &item, allowBareNames, false);
        at = eol + 1;
        if (result != UU_CONFIG_OK) {
            Event(kLogError, ConfigErrorResId(static_cast<uint32_t>(result)));
            return fail();
        }
        if (item == nullptr)
            return tree;
        if (item->kind == CONFIG_ITEM_SECTION) {
            if (names.Contains(item->section)) {
                Event(kLogError, kIdBufferDuplicateSection, EventLogArg("Section", item->section),
                      EventLogArgNull(), EventLogArgNull());
                uu_config_item_free(item);
                return fail();
            }
            ConfigSection* section = NewSection(item->section);
            if (section == nullptr)
                ExitOutOfMemory(kConfigSource, 145);
            ListPushBack(tree, section);
            names.Insert(ListName(section));
            current = section;
        } else {
            if (current == nullptr) {
                Event(kLogError, kIdVariableOutsideSection);
                uu_config_item_free(item);
                return fail();
            }
            Variable* var = item->variable;
            // A rejected variable is logged but still added, and reading goes on.
            if (validate != nullptr && !validate(ListName(current), var))
                Event(kLogError, kIdBadParameter, EventLogArg("Param", var->name), EventLogArgNull(),
                      EventLogArgNull());
            ListPushBack(current, var);
            // The section has taken over the variable itself, not a copy, so it is detached before
            // the item is freed.
            item->variable = nullptr;
        }
        uu_config_item_free(item);
    }
}

// A variable without a value passes, as do booleans and strings; an int32 or int64 of 0 passes and
// -1 fails.
bool ConfigValidateNonNegative(const char*, Variable* var)
{
    // The settings parser makes every number an int64.
    if (var == nullptr || var->value == nullptr)
        return true;
    if (var->type == VARIABLE_INT)
        return *static_cast<const int32_t*>(var->value) >= 0;
    if (var->type == VARIABLE_INT64)
        return *static_cast<const int64_t*>(var->value) >= 0;
    return true;
}

// missingOk has three outcomes for a missing file: 0 warns and returns a copy of path, 1 returns
// NULL silently, and another value such as 2 returns the copy silently. Failures other than EACCES
// and ENOENT are warned about in each case, including a resolved path that is too long.
char* RealPathDup(const char* path, int missingOk)
{
    // With a null second argument realpath allocates the result, which has to be released with
    // free.
    char* resolved = realpath(path, nullptr);
    // The result goes into path buffers of a fixed size further on.
    if (resolved != nullptr && std::strlen(resolved) >= kPathBuffer) {
        std::free(resolved);
        resolved = nullptr;
        errno = ENAMETOOLONG;
    }
    if (resolved != nullptr) {
        char* copy = xstrndup(resolved, std::strlen(resolved));
        std::free(resolved);
        return copy;
    }
    int err = errno;
    if (missingOk == 0 || (err != EACCES && err != ENOENT))
        Event(kLogWarning, kIdCannotResolve, EventLogArg("File", path), EventLogArgErrno("Reason", err),
              EventLogArgNull());
    if (missingOk == 1)
        return nullptr;
    return xstrndup(path, std::strlen(path));
}

// An absolute include path is copied as it is, without being resolved. A relative one that cannot
// be resolved is warned about and comes back in its joined form.
char* ConfigIncludePath(const char* basePath, const char* includePath)
{
    if (includePath[0] == '/')
        return xstrndup(includePath, std::strlen(includePath));
    const char* slash = std::strrchr(basePath, '/');
    char* joined = nullptr;
    // For base "/etc/app/a.cfg" and include "b.cfg" the slash is at offset 8, so the first 8
    // characters give "/etc/app/b.cfg". A base without a slash means the current directory.
    if (slash != nullptr)
        xasprintf(&joined, "%.*s/%s", static_cast<int>(slash - basePath), basePath, includePath);
    else
        xasprintf(&joined, "./%s", includePath);
    char* resolved = RealPathDup(joined, 0);
    std::free(joined);
    return resolved;
}

// Returns 0 on a match, as strcmp does. A section without a name compares as the empty string;
// name itself must not be null.
int ConfigSectionNameCompare(const void* section, const void* name)
{
    const char* own = ListName(static_cast<const ConfigSection*>(section));
    return std::strcmp(own != nullptr ? own : "", static_cast<const char*>(name));
}

// A missing variable and one that is false give the same answer, so this cannot tell whether a
// setting is present.
bool ConfigGetBool(const ConfigSection* section, const char* name)
{
    auto* var = static_cast<const Variable*>(ListFindData(section, name, VariableNameCompare));
    return var != nullptr && VariableGetBool(var);
}

const char* ConfigGetString(const ConfigSection* section, const char* name)
{
    auto* var = static_cast<const Variable*>(ListFindData(section, name, VariableNameCompare));
    return var != nullptr ? VariableGetString(var) : nullptr;
}

void ConfigDumpVariable(const Variable* var, uu_buffer* buffer)
{
    uu_buffer* written;
    // Records which case wrote the text, so that the abort below can report it.
    int line;
    // A variable without a value is written as its bare name, whatever its type.
    if (var->value == nullptr) {
        written = uu_buffer_printf(buffer, "%s\n", var->name);
        line = 40;
    } else {
        switch (var->type) {
        case VARIABLE_INT:
            written =
                uu_buffer_printf(buffer, "%s = %d\n", var->name, *static_cast<const int32_t*>(var->value));
            line = 43;
            break;
        // Booleans are stored as int32, and any nonzero value is written as yes.
        case VARIABLE_BOOL:
            written = uu_buffer_printf(buffer, "%s = %s\n", var->name,
                                       *static_cast<const int32_t*>(var->value) != 0 ? "yes" : "no");
            line = 50;
            break;
        case VARIABLE_STRING: {
            const char* text = static_cast<const char*>(var->value);
            // Text is cut at its first newline, so that one variable stays on one line: "a",
            // newline, "b" is written as "a".
            written = uu_buffer_printf(buffer, "%s = \"%.*s\"\n", var->name,
                                       static_cast<int>(std::strcspn(text, "\n")), text);
            line = 57;
            break;
        }
        case VARIABLE_INT64:
            // The cast matches %lld on platforms where int64_t is long rather than long long.
            written = uu_buffer_printf(buffer, "%s = %lld\n", var->name,
                                       static_cast<long long>(*static_cast<const int64_t*>(var->value)));
            line = 46;
            break;
        default:
            // Stops for other types, so written and line are set whenever the check below is
            // reached.
            AbortCheck(kVariableSource, 63);
        }
    }
    if (written == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck(kVariableSource, line);
    }
}

// Writes the variables in list order without a section header, which the caller has to add if the
// text is to be loaded again.
void ConfigDumpSection(const ConfigSection* section, uu_buffer* buffer)
{
    for (list_item* item = ListFirst(section); item != nullptr; item = ListNext(item))
        ConfigDumpVariable(static_cast<const Variable*>(ListItemData(item)), buffer);
}
