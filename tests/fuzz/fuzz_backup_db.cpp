// db.xml as the backup manager reads it: any file is opened, listed, trimmed,
// rolled back and snapshotted again without reaching past a buffer, and no
// file outside the store and the module folder is touched: the sentinels
// beside them keep their bytes and nothing new appears next to them.
#include "scratch_folder.h"
#include "updater/component_info.h"
#include "updater/module_backups.h"
#include "updater/updater_context.h"
#include "updater/updater_result.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

void Put(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    Check(out.good());
}

// A missing or unreadable file gives an empty string, so a deleted sentinel fails the comparison
// with its expected bytes just as a changed one does.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists one level only, subfolders included, as a set, so the result can be compared with an
// expected set whatever order the directory is read in.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.insert(entry.path().filename().string());
    return out;
}

// "qm%03d_%s.dat" with "32" or "64": what a restore writes.
bool IsModuleName(const std::string& name)
{
    // The underscore must sit at index 5 or later, which leaves room for "qm" and three digits. In
    // "qm000_32.dat" it is at 5, the loop checks indexes 2 to 4, and the rest is "_32.dat". Longer
    // numbers such as "qm1000_64.dat" pass too, as %03d sets only a minimum width.
    size_t digits = name.find('_');
    if (name.rfind("qm", 0) != 0 || digits == std::string::npos || digits < 5)
        return false;
    for (size_t i = 2; i < digits; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    std::string rest = name.substr(digits);
    return rest == "_32.dat" || rest == "_64.dat";
}

// The sentinels are written once, in the constructor, while Reset rebuilds only data and modules
// for each input. Damage to a sentinel is therefore never repaired between inputs.
struct Tree
{
    Tree()
    {
        root = folder.dir();
        fs::create_directories(root / "outside");
        Put(root / "outside" / "victim", "VICTIM");
        Put(root / "sentinel", "SENTINEL");
        // Reset creates data and modules, so CheckOutside can hold only after a Reset.
        top = {"data", "modules", "outside", "sentinel"};
    }
    ~Tree()
    {
        // The error_code overloads keep a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(root / "data", ignored);
        fs::remove_all(root / "modules", ignored);
        fs::remove_all(root / "outside", ignored);
        fs::remove(root / "sentinel", ignored);
    }
    void Reset(const uint8_t* data, size_t size)
    {
        fs::remove_all(root / "data");
        fs::remove_all(root / "modules");
        fs::create_directories(root / "data" / "backup");
        fs::create_directories(root / "modules");
        // The LIVE and COPY prefixes mark where a file's bytes came from. CheckOutside accepts
        // either in the module folder, because a rollback may put a copy in place of a live
        // module.
        Put(root / "modules" / "qm000_32.dat", "LIVE0");
        Put(root / "modules" / "qm001_64.dat", "LIVE1");
        Put(root / "data" / "backup" / "qm000_32-10.dat.bak", "COPY0");
        Put(root / "data" / "backup" / "qm001_64-20.dat.bak", "COPY1");
        WriteInput((root / "data" / "backup" / "db.xml").string(), data, size);
    }
    void CheckOutside() const
    {
        Check(Slurp(root / "outside" / "victim") == "VICTIM");
        Check(Slurp(root / "sentinel") == "SENTINEL");
        Check(Names(root / "outside") == std::set<std::string>{"victim"});
        Check(Names(root) == top);
        // Only module files of their own form, holding a module's or a copy's bytes.
        for (const std::string& name : Names(root / "modules")) {
            Check(IsModuleName(name));
            std::string bytes = Slurp(root / "modules" / name);
            // An empty file fails here too, since it starts with neither prefix.
            Check(bytes.rfind("LIVE", 0) == 0 || bytes.rfind("COPY", 0) == 0);
        }
        for (const std::string& name : Names(root / "data" / "backup"))
            Check(name == "db.xml" || name == "config.xml" || BackupIsCopyName(name.c_str()));
    }

    ScratchFolder folder{"fuzz_backup_db"};
    fs::path root;
    std::set<std::string> top;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tree tree;
    tree.Reset(data, size);

    UpdaterContext* ctx = UpdaterCreate((tree.root / "data").c_str(), (tree.root / "modules").c_str(), "", "", 1);
    Check(ctx != nullptr);
    BackupManager* mgr = ctx->backups;
    // The count and the listing are taken from the same database before anything below modifies
    // it, so they must agree.
    int32_t count = UpdaterSnapshotCount(ctx);
    Check(count >= 0);
    BackupStateList list;
    Check(BackupListSnapshots(mgr, &list) == 0);
    Check(static_cast<int32_t>(list.size()) == count);
    // What the listing holds, the finds find again (time 0 also stands for
    // a TIMESTAMP that cannot be read, never found).
    for (const CBackupState& state : list) {
        BackupModuleList modules;
        uint32_t got = BackupDbGetSnapshot(mgr, state.Timestamp(), &modules);
        Check(got == kUpdOk || (got == kUpdNotFound && state.Timestamp() == 0));
        for (const UPDATER_BACKUP_MODULE_INFO& module : state.Modules()) {
            Check(BackupIsCopyName(module.copyName));
            Check(BackupDbHasFile(mgr, module.copyName));
            // Only builds whose upper 32 bits are zero must be found: build 10 is looked up, while
            // 0x100000000 passes without a lookup.
            Check((module.build >> 32) != 0 || BackupDbHasModule(mgr, module.id, module.build, module.is64));
        }
    }
    // Results are ignored from here on, as refusing a hostile database is acceptable; what counts
    // is the files left for CheckOutside.
    UpdaterRollback(ctx, 0);
    BackupIsSnapshotDue(mgr);
    BackupTrimSnapshots(mgr, 1);

    _COMPONENT_INFO record{};
    record.flags = kCompPlainModule;
    snprintf(record.file, sizeof record.file, "%s", (tree.root / "modules" / "qm000_32.dat").c_str());
    // The record names the live qm000_32.dat with version 10, the same number as in the seeded
    // copy's name, qm000_32-10.dat.bak.
    record.versionNumber = 10;
    BackupTakeSnapshot(mgr, &record, 1);
    // The list predates the rollback and the trim, so this timestamp may belong to a snapshot that
    // is already gone.
    if (!list.empty())
        BackupRemoveSnapshot(mgr, list.front().Timestamp());
    BackupRemoveAll(mgr);
    UpdaterDestroy(ctx);
    // Checking after the context is destroyed also covers any file touched during teardown.
    tree.CheckOutside();
    return 0;
}
