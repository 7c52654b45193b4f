// update_run <module-dir> <operation> [options]: one update-API operation
// on an engine context over a module directory, trusting the build's test
// CA, package root ("root" of the package fixtures, or of the keys.txt
// that --package-keys names) and module keys.
//   operations: modules, snapshot, rollback <reenable-time>, resume,
//               suspended, first-install, mirror <dir> (a full mirror into
//               dir, the module directory's "data" holding its settings)
//   options:    --server URL   --fail-safe URL   --proxy HOST:PORT
//               --package-keys FILE
//               --backups      (store the backup settings first: snapshots
//                              on, two kept)
//               --clean        (empty "data/updfiles" before the update)
// Prints "result R error E flags F" (E the code of the last error) and ends
// with status 0 when the operation answered 0, else 1; 2 for a usage error.
#include "engine/engine_context.h"
#include "engine/engine_update.h"
#include "engine/module_loader.h"
#include "module_fixtures.h"
#include "qal/qal_error.h"
#include "qal/qal_ssl.h"
#include "updater/nup_test_roots.h"
#include "updater/plugin_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr uint32_t kFullSuiteProduct = 3;
constexpr uint32_t kSnapshotsKept = 2;

std::string gFailSafe;
std::map<std::string, TestRoot> gPackageRoots;

const char* FailSafe()
{
    return gFailSafe.c_str();
}

const NupTrustedKey* PackageRoot()
{
    return gPackageRoots.empty() ? &Roots().at("root").key : &gPackageRoots.at("root").key;
}

int Usage()
{
    fprintf(stderr, "usage: update_run <module-dir> modules|snapshot|rollback <time>|resume|suspended|"
                    "first-install|mirror <dir> [--server URL] [--fail-safe URL] [--proxy HOST:PORT] "
                    "[--package-keys FILE] [--backups] [--clean]\n");
    return 2;
}

// The proxy option's host and port (0 without one).
void SplitProxy(const std::string& proxy, char* host, size_t hostSize, uint32_t* port)
{
    size_t colon = proxy.rfind(':');
    snprintf(host, hostSize, "%s", proxy.substr(0, colon).c_str());
    *port = colon != std::string::npos
                ? static_cast<uint32_t>(strtoul(proxy.c_str() + colon + 1, nullptr, 10))
                : 0;
}

// A full mirror as a host asks for one: the init settings alone, no context.
int Mirror(const std::string& directory, const std::string& mirror, const std::string& server,
           const std::string& proxy)
{
    EngineInitSettings* init = EngineInitSettingsCreate();
    if (init == nullptr)
        return -1;
    snprintf(init->directories[ENGINE_DIR_MODULES], sizeof init->directories[0], "%s", directory.c_str());
    snprintf(init->updateServer, sizeof init->updateServer, "%s", server.c_str());
    snprintf(init->updateMirrorDirectory, sizeof init->updateMirrorDirectory, "%s", mirror.c_str());
    init->updateMirrorFlag = 1;
    if (!proxy.empty()) {
        SplitProxy(proxy, init->proxyHost, sizeof init->proxyHost, &init->proxyPort);
        init->proxyEnabled = 1;
    }
    int result = UpdateMirror(init);
    EngineInitSettingsFree(init);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    std::string directory = argv[1];
    std::string operation = argv[2];
    std::string server, proxy, packageKeys, mirror;
    uint32_t reenable = 0;
    bool clean = false;
    bool backups = false;
    int i = 3;
    if (operation == "rollback") {
        if (argc < 4)
            return Usage();
        reenable = static_cast<uint32_t>(strtoul(argv[i++], nullptr, 10));
    } else if (operation == "mirror") {
        if (argc < 4)
            return Usage();
        mirror = argv[i++];
    }
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        bool valued =
            arg == "--server" || arg == "--fail-safe" || arg == "--proxy" || arg == "--package-keys";
        if (valued && i + 1 >= argc)
            return Usage();
        if (arg == "--server")
            server = argv[++i];
        else if (arg == "--fail-safe")
            gFailSafe = argv[++i];
        else if (arg == "--proxy")
            proxy = argv[++i];
        else if (arg == "--package-keys")
            packageKeys = argv[++i];
        else if (arg == "--backups")
            backups = true;
        else if (arg == "--clean")
            clean = true;
        else
            return Usage();
    }

    QalSslSetCaFile((std::string(PELKS_TEST_CERT_DIR) + "/ca.pem").c_str());
    if (!packageKeys.empty()) {
        LoadRoots(packageKeys, gPackageRoots);
        if (gPackageRoots.count("root") == 0) {
            fprintf(stderr, "update_run: no root in %s\n", packageKeys.c_str());
            return 2;
        }
    }
    NupTrustedKeyHook = PackageRoot;
    TestKeys keys;
    ModuleSetTrustedKeysForTests(keys.List("root"));
    EngineFailSafeServerHook = FailSafe;

    if (operation == "mirror") {
        int result = Mirror(directory, mirror, server, proxy);
        printf("result %d error %u flags 0\n", result, QalGetErrorCode());
        ModuleSetTrustedKeysForTests(nullptr);
        return result == 0 ? 0 : 1;
    }

    EngineInitSettings* init = EngineInitSettingsCreate();
    ModuleSelection* selection = ModuleSelectionCreate("update_run", 0);
    if (init == nullptr || selection == nullptr)
        return 1;
    snprintf(init->directories[ENGINE_DIR_MODULES], sizeof init->directories[0], "%s", directory.c_str());
    selection->modules64 = 1;
    EngineContext* context = EngineCreate(init, selection);
    EngineInitSettingsFree(init);
    ModuleSelectionFree(selection);
    if (context == nullptr) {
        fprintf(stderr, "update_run: no engine context over %s\n", directory.c_str());
        return 1;
    }
    // As a host does: the default component list of an installed product
    // (the full suite: "sorinth,confeng,db") gives the update groups.
    SetEngineUpdateCallbacks(context, nullptr, nullptr, nullptr);
    EngineProductEntry product{};
    product.productType = kFullSuiteProduct;
    SetEngineProductEntries(context, &product, 1);
    snprintf(context->options.updateServer, sizeof context->options.updateServer, "%s", server.c_str());
    if (!proxy.empty()) {
        SplitProxy(proxy, context->options.updateProxyHost, sizeof context->options.updateProxyHost,
                   &context->options.updateProxyPort);
        context->options.updateProxyEnabled = 1;
    }

    if (backups) {
        UpdaterPluginSettings settings{kSnapshotsKept, 1, 0, 0};
        if (UpdaterPluginSettingsSave(context, &settings) != 0) {
            fprintf(stderr, "update_run: the backup settings cannot be stored\n");
            EngineDestroy(context);
            return 1;
        }
    }

    uint32_t flags = 0;
    uint32_t until[2] = {};
    int result = -1;
    if (operation == "modules")
        result = UpdateModules(context, clean, &flags);
    else if (operation == "snapshot")
        result = UpdateBackupSnapshot(context);
    else if (operation == "rollback")
        result = UpdateRollback(context, reenable, 0);
    else if (operation == "resume")
        result = UpdateResume(context);
    else if (operation == "suspended")
        result = UpdateIsSuspended(context, until);
    else if (operation == "first-install")
        result = EngineFirstInstall(context);
    else {
        EngineDestroy(context);
        return Usage();
    }
    uint32_t error = QalGetErrorCode();
    printf("result %d error %u flags %u", result, error, flags);
    if (operation == "suspended")
        printf(" until %u", until[0]);
    printf("\n");
    EngineDestroy(context);
    ModuleSetTrustedKeysForTests(nullptr);
    return result == 0 ? 0 : 1;
}
