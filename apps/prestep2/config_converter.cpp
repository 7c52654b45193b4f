/*
 * Brings a configuration file into its newer form and writes it back. ConvertConfiguration loads
 * the file into a tree, ConvertConfigTree reshapes that tree in place, and WriteConfiguration
 * turns it into text again and replaces the file. The reshaping is driven by tables: kSectionRules
 * picks the sections, and ApplyRules walks the variable rules of one section, calling a converter
 * where a value has to change form. A converter returns a new variable or NULL and leaves the
 * removal of the old one to ApplyRules. Two flags carry state: g_countryId between two converters,
 * g_valueRefused from the loader's callback to Load.
 */
#include "prestep2/config_converter.h"

#include "prestep2/user_lookup.h"

#include "base/abort.h"
#include "base/struct_list.h"
#include "platform/event_log_args.h"
#include "platform/file_replace.h"
#include "runtime/error_texts.h"
#include "runtime/event_log.h"
#include "runtime/localization.h"
#include "runtime/mem.h"
#include "runtime/section_names.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kSource = "Src/misc/pkg/Mac/installer_tool/confmend";
const char* const kNoMemory = "IDUS_ERROR_MALLOC|Cannot allocate memory: %s";
constexpr qal_resid_t kEventCannotOpen = 0x15100059;
constexpr std::string_view kUserProfilePrefix = "scan_user_";

// Set when the file names a country id; cleared for every conversion.
int g_countryId = 0;
// Set when the loader's check refused a value.
bool g_valueRefused = false;

const char* kAgentTypes[] = {"none", "kauth"};
const char* const kEnabledSampleModes[] = {"add", "update", nullptr};
SamplesModes g_samplesModes{"none", kEnabledSampleModes};

// The order matters: the row for prodact_country_id must stand before the one for prodact_filled,
// since NoteCountryId sets the flag that KeepFilledWithoutCountryId reads. The other way round,
// prodact_filled would be kept even when the file names a country id.
const VariableRule kGlobalRules[] = {
    {"pelks_user", "restricted_user", nullptr, nullptr},
    {"user_country", nullptr, nullptr, nullptr},
    {"prodact_country_id", nullptr, NoteCountryId, &g_countryId},
    {"prodact_filled", nullptr, KeepFilledWithoutCountryId, &g_countryId},
    {"as_hold_score_threshold", nullptr, nullptr, nullptr},
    {"as_spam_score_threshold", nullptr, nullptr, nullptr},
    {"samples_send_files", "samples_send_files", SamplesModeToBool, &g_samplesModes},
    {"samples_send_stats", "samples_send_stats", SamplesModeToBool, &g_samplesModes},
    {"privileged_users", "privileged_users", FilterPrivilegedUsers, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const VariableRule kAgentRules[] = {
    {"agent_enabled", "agent_type", BoolToAgentType, kAgentTypes},
    {nullptr, nullptr, nullptr, nullptr},
};

const VariableRule kFtpRules[] = {
    {"huge_object_accept", "scan_obj_max_size_accepted", nullptr, nullptr},
    {"huge_object_size", "scan_obj_max_size", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// For scan, proxy-group and fac sections.
const VariableRule kDeletionRules[] = {
    {"av_scan_app_unwanted", nullptr, nullptr, nullptr},
    {"av_scan_app_unsafe", nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const SectionRule kSectionRules[] = {
    {"global", "global", kGlobalRules},
    {"kac", "fac", kAgentRules},
    {"ftp", "ftp", kFtpRules},
    {"icap", "icap", nullptr},
};

void ReportNoMemory(const char* what)
{
    EventLogPrintf(kSinksSelf, kLogError, "error", LocalizedCString(kNoMemory), what);
}

void ReportFileError(const char* keyText, const char* path, int err)
{
    EventLogPrintf(kSinksSelf, kLogError, "error", LocalizedCString(keyText), path, ErrnoText(err));
}

// Works on a copy of the text, because callers pass table strings or the buffer of a local string
// that ends with them.
Variable* NewString(const char* name, const char* text)
{
    return VariableNewString(name, xstrndup(text, std::strlen(text)), false);
}

int CompareNames(const void* data, const void* name)
{
    return std::strcmp(static_cast<const char*>(data), static_cast<const char*>(name));
}

// Callback for ConfigLoadFile. It gets no context argument, so a refusal is noted in
// g_valueRefused for Load to read once the loader returns.
bool CheckValue(const char* section, Variable* var)
{
    if (ConfigValidateNonNegative(section, var))
        return true;
    g_valueRefused = true;
    return false;
}

// The loader reports what it refuses and, quiet, gives NULL instead of
// ending the program, so that every failure is answered.
ConfigTree* Load(const char* path)
{
    // The file is opened once just to learn why it cannot be: errno is taken before another call
    // can change it and goes into the event.
    FILE* probe = ConfigOpenFile(path);
    if (probe == nullptr) {
        int err = errno;
        EventLogArgNull none;
        EventLogResource(kSinksEvent, kLogError, kEventCannotOpen, EventLogArg("File", path),
                         EventLogArgErrno("Reason", err), none, none, none, none, none);
        return nullptr;
    }
    std::fclose(probe);
    // Cleared first, or a refusal from an earlier load would reject this file. A tree that comes
    // back in spite of a refused value is destroyed below, so one refused value rejects the whole
    // file.
    g_valueRefused = false;
    ConfigTree* config = ConfigLoadFile(path, "raw", nullptr, true, CheckValue);
    if (config != nullptr && g_valueRefused) {
        ListDestroy(config);
        return nullptr;
    }
    return config;
}

// false (reported) when a rename fails.
bool ApplyRules(ConfigSection* section, const VariableRule* rules)
{
    for (const VariableRule* rule = rules; rule->oldName != nullptr; ++rule) {
        list_item* item = ListFindItem(section, rule->oldName, VariableNameCompare);
        if (item == nullptr)
            continue;
        auto* var = static_cast<Variable*>(ListItemData(item));
        if (rule->convert != nullptr) {
            // The converter runs before the removal because it reads the old variable. Its result
            // is a separate variable, appended at the end of the section, whereas a plain rename
            // keeps the variable in its place.
            Variable* converted = rule->convert(rule->argument, var);
            ListRemoveItem(section, item, true);
            if (converted == nullptr)
                continue;
            // Until ListPushBack succeeds the section does not hold the converted variable, so
            // both failure paths free it here.
            if (rule->newName != nullptr && VariableRename(converted, rule->newName) != 0) {
                VariableFree(converted);
                ReportNoMemory("confmend, cannot rename variable");
                return false;
            }
            if (ListPushBack(section, converted) != 0) {
                VariableFree(converted);
                ReportNoMemory("confmend, cannot rename variable");
                return false;
            }
        } else if (rule->newName == nullptr) {
            ListRemoveItem(section, item, true);
        } else if (std::strcmp(rule->newName, var->name) != 0 && VariableRename(var, rule->newName) != 0) {
            ReportNoMemory("confmend, cannot rename variable");
            return false;
        }
    }
    return true;
}

// The prefix alone does not count: "scan_user_" is refused for its length, "scan_user_ann" is
// accepted.
bool IsUserProfile(const char* name)
{
    std::string_view view(name);
    return view.size() > kUserProfilePrefix.size() && view.starts_with(kUserProfilePrefix);
}

} // namespace

ConfigTree* ConvertConfiguration(const char* path)
{
    ConfigTree* config = Load(path);
    if (config == nullptr) {
        ReportNoMemory("confmend, cannot parse config file");
        return nullptr;
    }
    if (!ConvertConfigTree(config)) {
        ListDestroy(config);
        return nullptr;
    }
    return config;
}

bool ConvertConfigTree(ConfigTree* config)
{
    g_countryId = 0;
    // Renaming kac to fac further down would give two sections of one name if fac is already
    // there, so the existing fac wins and kac is dropped whole.
    if (ListFindItem(config, "fac", ConfigSectionNameCompare) != nullptr) {
        if (list_item* kac = ListFindItem(config, "kac", ConfigSectionNameCompare))
            ListRemoveItem(config, kac, true);
    }

    for (list_item *item = ListFirst(config), *next = nullptr; item != nullptr; item = next) {
        // Taken before the section can be removed, since a removed item can no longer lead to its
        // successor.
        next = ListNext(item);
        auto* section = static_cast<ConfigSection*>(ListItemData(item));
        const char* name = ListName(section);
        if (!IsScanSection(name) && !IsProxyGroupSection(name) && std::strcmp(name, "fac") != 0)
            continue;
        // These rules only delete, so ApplyRules cannot fail here and its result is not needed.
        ApplyRules(section, kDeletionRules);
        // A section with no variables left is dropped, but a user profile stays even when it is
        // empty.
        if (ListCount(section) == 0 && !IsUserProfile(name))
            ListRemoveItem(config, item, true);
    }

    for (const SectionRule& rule : kSectionRules) {
        auto* section =
            static_cast<ConfigSection*>(ListFindData(config, rule.oldName, ConfigSectionNameCompare));
        if (section == nullptr)
            continue;
        if (std::strcmp(rule.oldName, rule.newName) != 0 && ListSetName(section, rule.newName) != 0) {
            ReportNoMemory("confmend, cannot rename section");
            return false;
        }
        if (rule.rules != nullptr && !ApplyRules(section, rule.rules))
            return false;
    }
    return true;
}

bool FormatConfiguration(const ConfigTree* config, std::string* text)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    if (out == nullptr)
        return false;
    for (list_item* s = ListFirst(config); s != nullptr; s = ListNext(s)) {
        auto* section = static_cast<const ConfigSection*>(ListItemData(s));
        std::fprintf(out, "[%s]\n", ListName(section));
        for (list_item* v = ListFirst(section); v != nullptr; v = ListNext(v)) {
            VariablePrint(static_cast<const Variable*>(ListItemData(v)), out);
            std::fputc('\n', out);
        }
        std::fputc('\n', out);
    }
    bool ok = std::ferror(out) == 0;
    // The stream is closed whatever ferror said, as fclose stands first in the test. Only after
    // closing are data and size final, so the text is copied then, and the buffer is freed on
    // success and failure alike.
    ok = std::fclose(out) == 0 && ok;
    if (ok)
        text->assign(data, size);
    std::free(data);
    return ok;
}

int WriteConfiguration(const ConfigTree* config, const char* path)
{
    // The file a link names is the one replaced; the link stays.
    char* target = realpath(path, nullptr);
    // err carries the first failure: each check runs only while it is 0, so target is used only
    // after realpath succeeded and original only after stat filled it.
    int err = target == nullptr ? errno : 0;
    struct stat original;
    if (err == 0 && stat(target, &original) != 0)
        err = errno;
    if (err == 0 && !S_ISREG(original.st_mode))
        err = S_ISDIR(original.st_mode) ? EISDIR : EINVAL;
    // The replacement goes through a new file beside it: only a caller who may
    // write the file itself may have it replaced.
    if (err == 0 && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0)
        err = errno;
    if (err != 0) {
        std::free(target);
        ReportFileError("IDUS_ERROR_FILE_OPEN|Cannot open file %s: %s", path, err);
        return -1;
    }
    std::string text;
    bool ok = FormatConfiguration(config, &text);
    err = ok ? 0 : errno;
    if (ok && !FileReplaceContents(target, text.data(), text.size(), &original, 0600, false)) {
        ok = false;
        err = errno;
    }
    std::free(target);
    if (!ok) {
        ReportFileError("IDUS_ERROR_FILE_WRITE|Cannot write to file %s: %s", path, err);
        return -1;
    }
    return 0;
}

Variable* BoolToAgentType(void* argument, Variable* var)
{
    if (var == nullptr || var->type != VARIABLE_BOOL)
        return nullptr;
    auto* texts = static_cast<const char* const*>(argument);
    return NewString(var->name, texts[VariableGetBool(var) ? 1 : 0]);
}

Variable* NoteCountryId(void* argument, Variable*)
{
    *static_cast<int*>(argument) = 1;
    return nullptr;
}

// Returns a copy because ApplyRules removes the original once the converter is done.
Variable* KeepFilledWithoutCountryId(void* argument, Variable* var)
{
    if (*static_cast<int*>(argument) != 0 || var == nullptr)
        return nullptr;
    return VariableCopy(var);
}

Variable* SamplesModeToBool(void* argument, Variable* var)
{
    if (var == nullptr)
        return nullptr;
    const char* text = VariableGetString(var);
    // A value that is already a bool is copied unchanged, so converting an already converted file
    // keeps it.
    if (var->type == VARIABLE_BOOL || text == nullptr)
        return VariableCopy(var);
    auto* modes = static_cast<const SamplesModes*>(argument);
    // "add" and "update" give true; other text, "none" included, gives false.
    bool enabled = false;
    for (const char* const* mode = modes->enabled; *mode != nullptr; ++mode)
        enabled = enabled || std::strcmp(text, *mode) == 0;
    return VariableNewBool(var->name, VariableBoxInt(enabled ? 1 : 0), false);
}

Variable* FilterPrivilegedUsers(void*, Variable* var)
{
    if (var == nullptr || var->type != VARIABLE_STRING || var->value == nullptr)
        return nullptr;
    struct_list* names = ListCreate(nullptr, std::free);
    if (names == nullptr) {
        EventLogReportOutOfMemory();
        AbortCheck(kSource, 63);
    }
    // For example, "root:ann:bob" has colons at 4 and 8, which gives "root", "ann" and, with no
    // colon left, "bob" from 9 to the end. The pieces are copied by length because a view has no
    // ending zero byte.
    std::string_view list(static_cast<const char*>(var->value));
    for (size_t start = 0;;) {
        size_t colon = list.find(':', start);
        std::string_view name = list.substr(start, colon == std::string_view::npos ? colon : colon - start);
        ListPushBack(names, xstrndup(name.data(), name.size()));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }

    struct_list* users = GetUserNames(true);
    std::string kept;
    for (list_item* item = ListFirst(names); item != nullptr; item = ListNext(item)) {
        auto* name = static_cast<const char*>(ListItemData(item));
        // GetUserNames leaves root out of its list, so root is tested by itself.
        if (std::strcmp(name, "root") != 0 && ListFindItem(users, name, CompareNames) == nullptr)
            continue;
        if (!kept.empty())
            kept += ':';
        kept += name;
    }
    ListDestroy(users);
    ListDestroy(names);
    // When no name is kept the variable stays with an empty text; it does not disappear.
    return NewString(var->name, kept.c_str());
}
