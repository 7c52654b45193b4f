// data.txt: any file opens (or is refused) without access outside it; the
// store saved and opened again holds the same entries (empty texts aside,
// which are not written), and saving that store again writes the same bytes.
#include "base/btree.h"
#include "platform/variable.h"
#include "scratch_folder.h"
#include "updater/updater_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Scratch
{
    ScratchFolder folder{"fuzz_updater_settings"};
    std::string file = folder.Path("data.txt");
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each written entry as type, name and value text.
std::vector<std::string> Entries(const UpdaterSettings* store)
{
    std::vector<std::string> out;
    for (BtreeNode* node = BtreeFirst(store->entries); node != nullptr; node = BtreeNext(node)) {
        const auto* var = static_cast<const Variable*>(BtreeNodeData(node));
        if (!VariableHasValue(var))
            continue;
        std::string value;
        switch (var->type) {
        case VARIABLE_INT:
        case VARIABLE_INT64:
            value = "i" + std::to_string(VariableGetInt64(var));
            break;
        case VARIABLE_BOOL:
            value = VariableGetBool(var) ? "b1" : "b0";
            break;
        default:
            value = std::string("s") + VariableGetString(var);
            if (value == "s")
                continue;
        }
        out.push_back(std::string(var->name) + "\n" + value);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch files;
    WriteInput(files.file, data, size);

    UpdaterSettings* store = UpdaterSettingsOpen(files.folder.dir().c_str());
    Check(store != nullptr);
    std::vector<std::string> first = Entries(store);
    UpdaterSettingsSave(store);
    std::string written = Slurp(files.file);

    store = UpdaterSettingsOpen(files.folder.dir().c_str());
    Check(store != nullptr);
    Check(Entries(store) == first);
    UpdaterSettingsSave(store);
    Check(Slurp(files.file) == written);
    return 0;
}
