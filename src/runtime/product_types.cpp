/*
 * Keeps the table of product editions and answers questions about it. Loading reads a package-id
 * file, maps its product code to a type and copies the file's fields into the row of that type;
 * ReloadProductInfo makes the result current and then sets the localisation and the plural rule.
 * Results are pointers into the shared table, so they are not to be freed, and a later load of the
 * same edition changes what earlier callers see. Other functions write and copy package-id files,
 * merge values and describe package codes.
 */
#include "runtime/product_types.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "qal/qal_fsops.h"
#include "runtime/event_log.h"
#include "runtime/localization.h"
#include "runtime/mem.h"
#include "runtime/plural_rules.h"
#include "runtime/program_components.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char kInstallTypeSource[] = "Src/lib/misc/installtype";
constexpr size_t kPathSize = 1024;

// The braces below set every field not assigned here to 0 or NULL, so a flag left out is off.
// Types 1 and 2 differ only in their type, names, ids, parental_type, pfw_enabled and
// version_check_product_type.
constexpr ProductTypeInfo Row(uint32_t type)
{
    const bool edition = type != 0;
    ProductTypeInfo r{};
    r.type = type;
    r.product_info = type == 0   ? "PELK Security"
                     : type == 1 ? "PELK Vindo Security"
                                 : "PELK Vindo Security Pro";
    r.product_info_short = type == 0 ? "pelks_scan" : r.product_info;
    r.product_id = type == 0 ? 0 : type == 1 ? 100108 : 100116;
    r.application_id = type == 0 ? 0 : type == 1 ? 0x02010203 : 0x02010102;
    r.product_name = type == 0 ? "pelks" : type == 1 ? "qav_mac" : "qss_mac";
    r.sched_tasks_server = !edition;
    r.sched_task_logs_enabled = 1;
    r.sched_task_sscan_login_enabled = edition;
    r.sched_task_sscan_engine_enabled = edition;
    r.sched_task_sscan_engine_disabled = !edition;
    r.sched_task_update_login_enabled = edition;
    r.default_syslog_class = "error:warning:summ";
    r.default_quarantine_enabled = edition;
    r.default_onaccess_ctl_incl = edition ? "/:" : "";
    r.default_splashscreen_enabled = 1;
    r.default_dock_enabled = 1;
    r.default_tray_enabled = 1;
    r.default_num_threads = 10;
    r.parental_type = type == 2 ? 1 : 0;
    r.firewall_enabled = edition;
    r.protoscan_enabled = edition;
    r.disk_detection_enabled = edition;
    r.support_form_enabled = edition;
    r.version_check_enabled = edition;
    r.default_section_id = edition ? 0x02000104 : 0x02000304;
    r.show_help_enabled = edition;
    r.show_pelk_auth_enabled = edition;
    r.onaccess_enabled = edition;
    r.manage_users_enabled = edition;
    r.context_menu_enabled = edition;
    r.default_ondemand_root = "/";
    r.default_fac_agent_type = edition ? "kauth" : "none";
    r.sorinth_app_type = 1;
    r.scan_tray_report_enabled = edition;
    r.cloud_enabled = edition;
    r.zol_enabled = edition;
    r.update_account_enabled = edition;
    r.scheduler_tasks_user_for_external_cmd = edition ? "nobody" : "pelks";
    r.failsafe_url = "http://update.pelk.com/pelk_upd/v9";
    r.privileged_groups = "admin";
    r.agent_enabled_proxy = edition;
    r.pfw_enabled = type == 2;
    r.default_product = edition ? 8 : 0x1000;
    r.gui_enabled = edition;
    r.version_check_product_type = type == 0 ? "pelks" : type == 1 ? "uqav" : "uqavp";
    r.users_list_db = edition ? 256 : 0;
    r.devctl_type = edition ? 1 : 0;
    r.feature_flag_1 = 1;
    r.default_clean_file_cache = 50000;
    r.ce_product = edition ? "home_mac" : "kordel_mac";
    r.scanner_enabled = 1;
    r.feature_flag_2 = 1;
    r.feature_flag_3 = 1;
    r.feature_flag_4 = edition;
    return r;
}

struct CodeType
{
    const char* code;
    size_t compared;
    uint32_t type;
};

// The first matching prefix wins, so a longer code must stand before the shorter one it begins
// with: with UQAV ahead of UQAVBE, "UQAVBE_MAC" would give type 1 instead of 3. Types above 2 have
// no row in the table, so LoadProductInfo returns NULL for them.
const CodeType kCodeTypes[] = {
    {"UQAVBE", 6, 3}, {"UQES", 4, 4},  {"UQAVSR", 6, 6}, {"UQSS", 4, 2},
    {"UQAV", 4, 1},   {"QSLCA", 5, 8}, {"QSLC", 4, 7},   {"PELKS", 5, 5},
};

struct CodePlatform
{
    const char* code;
    const char* platform;
};

// PackagePlatform compares whole codes, so the order does not matter here.
const CodePlatform kPlatforms[] = {
    {"PELKS_32_DEB", "linux32deb"},
    {"PELKS_32_FBS5", "freebsd532"},
    {"PELKS_64_FBS5", "freebsd564"},
    {"PELKS_32_FBS6", "freebsd632"},
    {"PELKS_64_FBS6", "freebsd664"},
    {"PELKS_32_FBS7", "freebsd732"},
    {"PELKS_64_FBS7", "freebsd764"},
    {"PELKS_32_FBS8", "freebsd832"},
    {"PELKS_64_FBS8", "freebsd864"},
    {"PELKS_32_NBS4", "netbsd432"},
    {"PELKS_64_NBS4", "netbsd464"},
    {"PELKS_32_SOL10", "solaris1032"},
    {"PELKS_64_SOL10", "solaris1064"},
    {"PELKS_32_RPM", "linux32rpm"},
    {"PELKS_32_TGZ", "linux32tgz"},
    {"PELKS_64_DEB", "linux64deb"},
    {"PELKS_64_RPM", "linux64rpm"},
    {"PELKS_64_TGZ", "linux64tgz"},
    {"UQAV_32_LNX", "linux32"},
    {"UQAV_64_LNX", "linux64"},
    {"UQAVBE_32_LNX", "linux32"},
    {"UQAVBE_64_LNX", "linux64"},
    {"UQAV_MAC", "mac"},
    {"UQAVBE_MAC", "mac"},
    {"UQSS_MAC", "mac"},
};

// Bounded copy of a fixed-width text field that may lack its terminator.
template <size_t N, size_t M> void CopyField(char (&dst)[N], const char (&src)[M])
{
    // One less than the smaller width leaves room for the terminator: at most 31 bytes are taken
    // from a 32-byte code.
    TuStrCopyN(dst, N, src, std::min(N, M) - 1);
}

bool Exists(const char* path)
{
    return access(path, F_OK) == 0;
}

} // namespace

// constinit requires the rows to be built at compile time, so they are ready before any static
// object's constructor runs, yet they stay writable.
constinit ProductTypeInfo ProductTypeTable[3] = {Row(0), Row(1), Row(2)};
ProductTypeInfo* CurrentProductInfo = nullptr;

uint32_t ProductTypeOfCode(const char* code)
{
    // At most 6 bytes are compared, so a record's code field may lack its terminator.
    for (const CodeType& c : kCodeTypes)
        if (std::strncmp(code, c.code, c.compared) == 0)
            return c.type;
    return 0;
}

int ReadPkgIdFile(const char* path, PkgIdRecord* out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned char bytes[kPkgIdSearchSize];
    ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    // The cast keeps the comparison signed; against a plain sizeof, the -1 of a failed read would
    // become a huge unsigned number and pass.
    if (n < static_cast<ssize_t>(sizeof(PkgIdRecord)))
        return 0;
    const unsigned char* end = bytes + n;
    // The record may start at any byte but must lie wholly within the bytes read; the first one
    // found is taken.
    for (const unsigned char* at = bytes; at + sizeof(PkgIdRecord) <= end; ++at) {
        if (std::memcmp(at, kPkgIdMagic, sizeof kPkgIdMagic) != 0)
            continue;
        std::memcpy(out, at, sizeof *out);
        // Converts the old layout: packed 0x00060503 (release 3, minor 5, major 6) becomes
        // release_word 0x00030000 and version_word 0x00060005.
        if (out->release_word == 0 && out->version_word == 0) {
            uint32_t packed = out->packed_version;
            out->release_word = (packed & 0xFF) << 16;
            out->version_word = ((packed >> 8) & 0xFF) | (packed & 0xFF0000);
            out->packed_version = 0;
        }
        return 1;
    }
    return 0;
}

ProductTypeInfo* LoadProductInfo(const char* path, const char* pkgid2Path, int mode)
{
    if (mode == 1)
        return &ProductTypeTable[0];
    if (path == nullptr)
        return nullptr;
    char pkgid[kPathSize];
    char pkgid2[kPathSize];
    if (pkgid2Path != nullptr) {
        TuStrCopy(pkgid, sizeof pkgid, path);
        TuStrCopy(pkgid2, sizeof pkgid2, pkgid2Path);
    } else {
        TuStrPrintf(pkgid, sizeof pkgid, "%s/pkgid", path);
        TuStrPrintf(pkgid2, sizeof pkgid2, "%s/pkgid2", path);
    }

    PkgIdRecord record;
    // Every failure from here on returns before the row is written, so a failed load leaves the
    // table as it was.
    if (ReadPkgIdFile(pkgid, &record) == 0)
        return nullptr;
    uint32_t type = ProductTypeOfCode(record.product_code);
    if (type == 0)
        return nullptr;
    PkgIdRecord localization;
    // This file is optional. When it holds a record, its localisation version and first text
    // replace those of the package-id record, while the product code, the three values and the
    // flag still come from the first file.
    if (ReadPkgIdFile(pkgid2, &localization) != 0) {
        record.localization_version = localization.localization_version;
        std::memcpy(record.pkg_text1, localization.pkg_text1, sizeof record.pkg_text1);
        record.release_word = localization.release_word;
        record.version_word = localization.version_word;
    }
    ProductTypeInfo* row = ProductTypeByType(type);
    if (row == nullptr)
        return nullptr;
    if (row->program_components_enabled != 0)
        ProgramComponentsRead(&row->program_components_disabled_fac, nullptr);
    CopyField(row->product_code, record.product_code);
    row->pkg_value1 = record.pkg_value1;
    row->pkg_value2 = record.pkg_value2;
    row->localization_version = record.localization_version;
    CopyField(row->pkg_text1, record.pkg_text1);
    CopyField(row->pkg_text2, record.pkg_text2);
    row->pkg_value3 = record.pkg_value3;
    // Reduced to 0 or 1 because the row's field is one byte: a plain copy of 0x100 would be cut to
    // 0.
    row->pkg_flag = record.pkg_flag != 0;
    return row;
}

ProductTypeInfo* LoadInstalledProductInfo(const InstallDirs* dirs)
{
    if (dirs == nullptr)
        return nullptr;
    char info[kPathSize];
    TuStrPrintf(info, sizeof info, "%s/info", dirs->path[kInstallDirEtc]);
    return LoadProductInfo(info, nullptr, 0);
}

void ReloadProductInfo(const char* bundleDirectory, const char* pkgidPath, const char* pkgid2Path, int mode)
{
    // A NULL pkgidPath keeps the current record and only renews the localisation. A failed load
    // makes the record NULL, after which ProductFlag stops the program.
    if (pkgidPath != nullptr)
        CurrentProductInfo = LoadProductInfo(pkgidPath, pkgid2Path, mode);
    const ProductTypeInfo* record = CurrentProductInfo;
    SetLocalizationBundle(bundleDirectory, record != nullptr ? record->product_info : nullptr,
                          record != nullptr ? record->product_info_short : nullptr);
    // Must follow SetLocalizationBundle, so that the rule is that of the locale in force
    // afterwards.
    SetPluralRule(static_cast<int>(LocalizationLocale()->pluralRule));
}

void LoadBundleProductInfo(const char* base, const char* middle, const char* bundle, const char* pkgidPath)
{
    char resources[kPathSize];
    char own[kPathSize];
    // With middle, the package id is that of the enclosing bundle. Base "/A", middle "M.app" and
    // bundle "B.app" give resources "/A/M.app/B.app/Contents/Resources" and own
    // "/A/M.app/Contents/Resources/pkgid".
    if (middle != nullptr) {
        TuStrPrintf(resources, sizeof resources, "%s/%s/%s/Contents/Resources", base, middle, bundle);
        TuStrPrintf(own, sizeof own, "%s/%s/Contents/Resources/pkgid", base, middle);
    } else {
        TuStrPrintf(resources, sizeof resources, "%s/%s/Contents/Resources", base, bundle);
        TuStrPrintf(own, sizeof own, "%s/%s/Contents/Resources/pkgid", base, bundle);
    }
    // Beside a given pkgidPath, own serves as the localisation file; otherwise it is the
    // package-id file itself. The third argument is non-NULL in both calls, since NULL would make
    // LoadProductInfo take the path for a folder.
    if (pkgidPath != nullptr)
        ReloadProductInfo(resources, pkgidPath, own, 0);
    else
        ReloadProductInfo(resources, own, "", 0);
}

int WritePkgIdRecord(const char* code, uint32_t value1, uint32_t value2, uint32_t localizationVersion,
                     const char* text1, uint32_t value3, const char* text2, uint32_t flag)
{
    PkgIdRecord record;
    // Clears the text padding, the unused tail and packed_version, so no stray stack bytes reach
    // the output.
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.magic, kPkgIdMagic, sizeof kPkgIdMagic);
    TuStrCopy(record.product_code, sizeof record.product_code, code);
    record.created = static_cast<int64_t>(std::time(nullptr));
    record.pkg_value1 = value1;
    record.pkg_value2 = value2;
    record.localization_version = localizationVersion;
    record.pkg_value3 = value3;
    record.pkg_flag = flag;
    record.release_word = kProductReleaseWord;
    record.version_word = kProductVersionWord;
    // The random bytes are fetched before the write, so status 2 leaves standard output untouched.
    // A short read counts as failure.
    int fd = open("/dev/random", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 2;
    bool random = read(fd, record.random, sizeof record.random) == static_cast<ssize_t>(sizeof record.random);
    close(fd);
    if (!random)
        return 2;
    TuStrCopy(record.pkg_text1, sizeof record.pkg_text1, text1);
    TuStrCopy(record.pkg_text2, sizeof record.pkg_text2, text2);
    return std::fwrite(&record, sizeof record, 1, stdout) == 1 ? 0 : 1;
}

int CopyPkgIdFile(const InstallDirs* dirs, const char* fallbackSource, const char* destination)
{
    const char* source = fallbackSource;
    // Declared outside the block because source may point into it until the copy is made.
    char pkgid[kPathSize];
    if (dirs != nullptr) {
        char pkgid2[kPathSize];
        TuStrPrintf(pkgid, sizeof pkgid, "%s/info/pkgid", dirs->path[kInstallDirEtc]);
        TuStrPrintf(pkgid2, sizeof pkgid2, "%s/info/pkgid2", dirs->path[kInstallDirEtc]);
        if (Exists(pkgid) && Exists(pkgid2))
            source = pkgid;
    }
    return QalFileCopy(source, nullptr, destination, nullptr, QAL_COPY_REPLACE) == 0 ? 0 : -1;
}

int PkgId3Matches(const char* configurationDirectory, int a, int b)
{
    if (configurationDirectory == nullptr)
        return 0;
    char path[kPathSize];
    TuStrPrintf(path, sizeof path, "%s/info/pkgid3", configurationDirectory);
    FILE* file = std::fopen(path, "re");
    if (file == nullptr)
        return 0;
    int x = 0;
    int y = 0;
    // White space before each number is skipped, so the two may stand on one line or on two.
    bool read = std::fscanf(file, "%d%d", &x, &y) == 2;
    std::fclose(file);
    return read && x == a && y == b ? 1 : 0;
}

ProductTypeInfo* ProductTypeRow(uint32_t k)
{
    return k < 2 ? &ProductTypeTable[k + 1] : nullptr;
}

ProductTypeInfo* ProductTypeByType(uint32_t type)
{
    // Row 0 is left out, so type 0 gives NULL and not the default row.
    for (uint32_t k = 0; k < 2; ++k)
        if (ProductTypeTable[k + 1].type == type)
            return &ProductTypeTable[k + 1];
    return nullptr;
}

bool ProductFlag(size_t offsetOfFlag)
{
    if (CurrentProductInfo == nullptr)
        AbortCheck(kInstallTypeSource, 2140);
    // Exactly one byte is tested, so the offset must be that of a uint8_t field.
    return reinterpret_cast<const uint8_t*>(CurrentProductInfo)[offsetOfFlag] != 0;
}

bool AnyProductFlag(size_t offsetOfFlag)
{
    // Looks at both edition rows and not at the current record, so it works before any product is
    // loaded.
    for (uint32_t k = 0; k < 2; ++k)
        if (reinterpret_cast<const uint8_t*>(ProductTypeRow(k))[offsetOfFlag] != 0)
            return true;
    return false;
}

uint32_t FirstProductValue(size_t offsetOfValue)
{
    for (uint32_t k = 0; k < 2; ++k) {
        uint32_t value;
        // Copies 4 bytes, so the offset must name a field of that size. For parental_type, row 1
        // holds 0 and row 2 holds 1, so the result is 1.
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(ProductTypeRow(k)) + offsetOfValue,
                    sizeof value);
        if (value != 0)
            return value;
    }
    return 0;
}

uint8_t MergeFlag(uint8_t a, uint8_t b)
{
    return a | b;
}

uint32_t MergeNumber(uint32_t a, uint32_t b)
{
    // The first non-zero number wins with no check for a conflict, unlike MergeText: 8 and 0x1000
    // give 8.
    return a != 0 ? a : b;
}

const char* MergeText(const char* a, const char* b)
{
    // A NULL a takes b as it is, even NULL; once a holds a text, b must equal it.
    if (a == nullptr)
        return b;
    if (b == nullptr || std::strcmp(a, b) != 0)
        AbortCheck(kInstallTypeSource, 2195);
    return a;
}

const char* PackagePlatform(const char* packageCode)
{
    for (const CodePlatform& p : kPlatforms)
        if (std::strcmp(packageCode, p.code) == 0)
            return p.platform;
    return "unknown";
}

const char* PackageArchitecture(const char* packageCode)
{
    // The order decides for a code with several marks: one with both "32" and "64" counts as
    // 32-bit. "UQAV_MAC" has neither and gives "multi".
    if (std::strstr(packageCode, "32") != nullptr)
        return "32bit";
    if (std::strstr(packageCode, "64") != nullptr)
        return "64bit";
    if (std::strstr(packageCode, "MAC") != nullptr)
        return "multi";
    return "unknown";
}

void AddProductAliases(struct_list* list, const char* code, const char* value)
{
    const int lines[4] = {2435, 2436, 2438, 2439};
    for (int i = 0; i < 4; ++i) {
        // Code "X" and value "y" append X, y, PELKS_X, y in that order. The entries are copies, so
        // code and value need not outlive the call.
        char* copy = i == 2 ? TuStrConcatAlloc("PELKS_", code) : TuStrDup(i == 0 ? code : value);
        if (copy == nullptr || ListPushBack(list, copy) != 0)
            ExitOutOfMemory(kInstallTypeSource, lines[i]);
    }
}
