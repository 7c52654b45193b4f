// The configuration converter on any text, in memory: a file is converted or
// refused without a crash, and a converted configuration's text reads back
// through the settings syntax to the same sections and variables.
#include "prestep2/config_converter.h"

#include "platform/config_syntax.h"
#include "runtime/event_log.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A line whose first byte is '#' or ';' is a comment, so a variable named
// so (possible when its line began with blanks) is written as one.
bool WrittenAsComment(const Variable* var)
{
    return var->name[0] == '#' || var->name[0] == ';';
}

list_item* SkipCommentNames(list_item* variable)
{
    while (variable != nullptr && WrittenAsComment(static_cast<const Variable*>(ListItemData(variable))))
        variable = ListNext(variable);
    return variable;
}

// Reads the text back item by item, walking the tree beside it.
void ReadsBackTheSame(const ConfigTree* config, const std::string& text)
{
    if (text.empty()) {
        Check(ListFirst(config) == nullptr);
        return;
    }
    FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    Check(in != nullptr);
    char* buffer = nullptr;
    size_t bufferSize = 0;
    int line = 0;
    list_item* section = nullptr;
    list_item* variable = nullptr;
    for (;;) {
        config_item* item = nullptr;
        Check(uu_config_read_item(in, &line, &item, &buffer, &bufferSize) == UU_CONFIG_OK);
        if (item == nullptr)
            break;
        if (item->kind == CONFIG_ITEM_SECTION) {
            Check(SkipCommentNames(variable) == nullptr);
            section = section == nullptr ? ListFirst(config) : ListNext(section);
            Check(section != nullptr);
            auto* expected = static_cast<const struct_list*>(ListItemData(section));
            Check(std::strcmp(item->section, ListName(expected)) == 0);
            variable = ListFirst(expected);
        } else {
            variable = SkipCommentNames(variable);
            Check(variable != nullptr);
            auto* expected = static_cast<const Variable*>(ListItemData(variable));
            Check(std::strcmp(item->variable->name, expected->name) == 0);
            Check(VariableEqual(item->variable, expected));
            variable = ListNext(variable);
        }
        uu_config_item_free(item);
    }
    Check(SkipCommentNames(variable) == nullptr);
    Check(section == nullptr ? ListFirst(config) == nullptr : ListNext(section) == nullptr);
    std::free(buffer);
    std::fclose(in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EventLogConfig.stderrOn = 0;
    int fd = memfd_create("config", MFD_CLOEXEC);
    Check(fd >= 0);
    Check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (ConfigTree* config = ConvertConfiguration(path)) {
        std::string text;
        Check(FormatConfiguration(config, &text));
        ReadsBackTheSame(config, text);
        ListDestroy(config);
    }
    close(fd);
    return 0;
}
