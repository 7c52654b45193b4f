// Settings files through the loader's file and buffer forms: a quiet load
// never ends the program, and what it keeps is a tree of uniquely named
// sections whose variables can be written back.
#include "memory_file.h"
#include "runtime/config_loader.h"
#include "runtime/event_log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool Dumpable(const Variable* var)
{
    return var->type != VARIABLE_BORROWED_STRING && var->type != VARIABLE_STRING_PTR;
}

void CheckTree(ConfigTree* tree)
{
    std::set<std::string> names;
    uu_buffer* out = uu_buffer_create(0);
    for (list_item* s = ListFirst(tree); s != nullptr; s = ListNext(s)) {
        auto* section = static_cast<ConfigSection*>(ListItemData(s));
        Check(ListName(section) != nullptr && names.insert(ListName(section)).second);
        for (list_item* v = ListFirst(section); v != nullptr; v = ListNext(v)) {
            auto* var = static_cast<const Variable*>(ListItemData(v));
            Check(Dumpable(var));
            ConfigDumpVariable(var, out);
        }
    }
    uu_buffer_free(out);
    ListDestroy(tree);
}

bool RejectOdd(const char*, Variable* var)
{
    return std::strlen(var->name) % 2 == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = [] {
        EventLogInit();
        return true;
    }();
    (void)started;

    ConfigTree* tree = nullptr;
    MemoryFile file(data, size);
    if (file.Path() != nullptr) {
        tree = ConfigLoadFile(file.Path(), "fuzz", nullptr, true, RejectOdd);
        if (tree != nullptr)
            CheckTree(tree);
    }

    // A block of exactly the input's size, so that any read past it is caught.
    char* copy = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (size > 0)
        std::memcpy(copy, data, size);
    tree = ConfigLoadBuffer(copy, static_cast<uint32_t>(size), size > 0 && (data[0] & 1) != 0, RejectOdd);
    if (tree != nullptr)
        CheckTree(tree);
    std::free(copy);
    return 0;
}
