/*
 * Keeps a small file of name=value lines as a tree of variables sorted by name.
 * UpdaterSettingsOpen reads the file, the getters and setters work on the tree in memory, and
 * UpdaterSettingsSave writes everything back and frees the store. A store is therefore good for
 * one save, and changes reach the disk only there. The setters refuse names and line breaks that
 * would spoil the file's line format. Just the variables are kept from the file, so a save writes
 * neither its comments nor its former order.
 */
#include "updater/updater_settings.h"

#include "base/btree.h"
#include "base/tu_string.h"
#include "platform/config_syntax.h"
#include "platform/file_replace.h"
#include "platform/variable.h"
#include "qal/qal_dir.h"
#include "qal/qal_util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr char kFileName[] = "data.txt";

// The tree is built with this order and searched with VariableNameCompare, so both have to agree
// on how names sort.
int CompareVariables(const void* a, const void* b)
{
    return strcmp(static_cast<const Variable*>(a)->name, static_cast<const Variable*>(b)->name);
}

void FreeVariable(void* data)
{
    VariableFree(static_cast<Variable*>(data));
}

Variable* Find(UpdaterSettings* store, const char* name)
{
    if (store == nullptr || store->entries == nullptr || name == nullptr)
        return nullptr;
    return static_cast<Variable*>(BtreeFind(store->entries, name, VariableNameCompare));
}

// Takes over the variable in either case: the tree owns it after success, and it is freed here
// after failure. Callers must not free it.
bool Insert(UpdaterSettings* store, Variable* var)
{
    if (var == nullptr)
        return false;
    if (BtreeInsert(store->entries, var, true) < 0) {
        VariableFree(var);
        return false;
    }
    return true;
}

// A name that would not read back as itself on its own line.
bool UsableName(const char* name)
{
    // '=' would end the name early and a line break would split the entry; a leading '[', '#' or
    // ';' or a blank at either end would not come back as part of the name.
    if (name == nullptr || name[0] == 0 || strpbrk(name, "=\r\n") != nullptr ||
        strchr("[#;", name[0]) != nullptr)
        return false;
    size_t n = strlen(name);
    return !isspace(static_cast<unsigned char>(name[0])) && !isspace(static_cast<unsigned char>(name[n - 1]));
}

void Discard(UpdaterSettings* store)
{
    BtreeDestroy(store->entries);
    free(store->path);
    free(store);
}

void AppendEntry(std::string* out, const Variable* var)
{
    // Skips variables without a value, the state UpdaterSettingsRemove leaves behind; this is how
    // a removed entry disappears from the file.
    if (!VariableHasValue(var))
        return;
    char number[32];
    const char* text = nullptr;
    bool quote = false;
    switch (var->type) {
    case VARIABLE_INT:
        snprintf(number, sizeof number, "%d", VariableGetInt(var));
        text = number;
        break;
    case VARIABLE_INT64:
        snprintf(number, sizeof number, "%lld", static_cast<long long>(VariableGetInt64(var)));
        text = number;
        break;
    case VARIABLE_BOOL:
        text = VariableGetBool(var) ? "yes" : "no";
        break;
    default:
        text = VariableGetString(var);
        // An empty text would make a line that ends reading.
        if (text == nullptr || text[0] == 0)
            return;
        // Only strings may need quotes, namely when the bare text would not read back as the same
        // string.
        quote = !uu_config_reads_back_bare(text);
        break;
    }
    // A name read from an indented line may begin with a comment mark; the
    // indent keeps its line from reading back as a comment.
    if (var->name[0] == '#' || var->name[0] == ';')
        out->append(" ");
    out->append(var->name).append("=");
    if (quote)
        out->append("\"").append(text).append("\"");
    else
        out->append(text);
    out->append("\n");
}

} // namespace

UpdaterSettings* UpdaterSettingsOpen(const char* directory)
{
    if (directory == nullptr || directory[0] == 0)
        return nullptr;
    auto* store = static_cast<UpdaterSettings*>(calloc(1, sizeof(UpdaterSettings)));
    if (store == nullptr)
        return nullptr;
    std::string path = directory;
    if (path.back() != '/')
        path += '/';
    path += kFileName;
    store->path = strdup(path.c_str());
    store->entries = BtreeCreate("data", CompareVariables, FreeVariable);
    if (store->path == nullptr || store->entries == nullptr) {
        Discard(store);
        return nullptr;
    }
    struct stat st;
    // No file yet gives an empty store, not an error, so a first save can create it.
    if (stat(store->path, &st) != 0 || !S_ISREG(st.st_mode))
        return store;
    FILE* file = fopen(store->path, "re");
    // A file that exists but cannot be read fails the open. An empty store would otherwise let the
    // next save replace its contents.
    if (file == nullptr) {
        Discard(store);
        return nullptr;
    }
    int line = 0;
    char* buffer = nullptr;
    size_t bufferSize = 0;
    for (;;) {
        config_item* item = nullptr;
        // Reading ends at the end of the file or at the first error; entries read so far stay in
        // the store.
        if (uu_config_read_item(file, &line, &item, &buffer, &bufferSize) != UU_CONFIG_OK || item == nullptr)
            break;
        // The tree needs a copy of its own, because the item is freed right after.
        if (item->kind == CONFIG_ITEM_VARIABLE)
            Insert(store, VariableCopy(item->variable));
        uu_config_item_free(item);
    }
    free(buffer);
    fclose(file);
    return store;
}

void UpdaterSettingsSave(UpdaterSettings* store)
{
    if (store == nullptr)
        return;
    if (store->path != nullptr && store->entries != nullptr) {
        std::string text;
        for (BtreeNode* node = BtreeFirst(store->entries); node != nullptr; node = BtreeNext(node))
            AppendEntry(&text, static_cast<const Variable*>(BtreeNodeData(node)));
        // UpdaterSettingsOpen put a '/' before the file name, so the search finds one.
        // "/d/data.txt" gives "/d", while "/data.txt" gives an empty folder, for which no
        // directory has to be made.
        std::string folder(store->path, strrchr(store->path, '/') - store->path);
        struct stat st;
        bool exists = stat(store->path, &st) == 0;
        // Something at the path that is not a regular file is left untouched. st is passed on only
        // if stat filled it.
        if ((folder.empty() || QalMkdirRecursive(folder.c_str()) == 0) && (!exists || S_ISREG(st.st_mode)))
            FileReplaceContents(store->path, text.data(), text.size(), exists ? &st : nullptr, 0644, true);
    }
    // Frees the store whether or not the file was written; the caller is not told about a failed
    // write.
    Discard(store);
}

bool UpdaterSettingsGetInt(UpdaterSettings* store, const char* name, uint32_t* out)
{
    Variable* var = Find(store, name);
    // On each refusal *out keeps its value, which lets UpdaterLoadTimes set its default
    // beforehand. The casts keep all 32 bits: 3000000000 is stored as -1294967296 and comes back
    // as 3000000000.
    if (var == nullptr || out == nullptr || !VariableHasValue(var) || !VariableIsType(VARIABLE_INT, var))
        return false;
    *out = static_cast<uint32_t>(VariableGetInt(var));
    return true;
}

bool UpdaterSettingsGetString(UpdaterSettings* store, const char* name, char* buffer, uint32_t size)
{
    Variable* var = Find(store, name);
    if (var == nullptr || buffer == nullptr || size == 0 || !VariableHasValue(var))
        return false;
    if (var->type == VARIABLE_BOOL) {
        TuStrCopy(buffer, size, VariableGetBool(var) ? "yes" : "no");
        return true;
    }
    // Numbers are not turned into text; a bool is, in the same words the file uses.
    if (var->type != VARIABLE_STRING)
        return false;
    TuStrCopy(buffer, size, VariableGetString(var));
    return true;
}

bool UpdaterSettingsSetInt(UpdaterSettings* store, const char* name, int32_t value)
{
    if (store == nullptr || !UsableName(name))
        return false;
    int32_t* box = VariableBoxInt(value);
    return box != nullptr && Insert(store, VariableNewInt(name, box, false));
}

bool UpdaterSettingsSetString(UpdaterSettings* store, const char* name, const char* value)
{
    if (store == nullptr || !UsableName(name) || value == nullptr || strpbrk(value, "\r\n") != nullptr)
        return false;
    // An empty value goes in as a plain string. Getters see it until the save, where AppendEntry
    // writes no line for it.
    if (value[0] == 0)
        return UpdaterSettingsSetText(store, name, value);
    std::string assignment = std::string(name) + "=" + value;
    Variable* var = nullptr;
    // The config parser decides the type of the value here, whereas UpdaterSettingsSetText stores
    // a string whatever the text looks like.
    if (config_parse_assignment(&var, assignment.c_str(), assignment.size(), false) != UU_CONFIG_OK)
        return false;
    return Insert(store, var);
}

bool UpdaterSettingsSetText(UpdaterSettings* store, const char* name, const char* text)
{
    if (store == nullptr || !UsableName(name) || text == nullptr || strpbrk(text, "\r\n") != nullptr)
        return false;
    char* copy = strdup(text);
    return copy != nullptr && Insert(store, VariableNewString(name, copy, false));
}

bool UpdaterSettingsRemove(UpdaterSettings* store, const char* name)
{
    Variable* var = Find(store, name);
    if (var != nullptr) {
        // The node stays in the tree and only loses its value. An unknown name or a null store
        // also returns true, since there is nothing left to remove.
        free(var->value);
        var->value = nullptr;
    }
    return true;
}
