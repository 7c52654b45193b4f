// The product editions this system can be part of: a static table of
// product-type records (a default row and one row per edition), the
// package-id files that choose the installed edition and fill its row, and
// the running program's record. The table and CurrentProductInfo change only
// on the main thread, at start-up or when the product is reloaded.
#pragma once

#include "base/struct_list.h"
#include "runtime/install_dirs.h"

#include <cstddef>
#include <cstdint>

// The program's version 6.5.432 as the product carries it.
constexpr uint32_t kProductReleaseWord = 0x01B00000; // release 432 in the high half
constexpr uint32_t kProductVersionWord = 0x00060005; // major 6 high, minor 5 low
constexpr char kProductVersionText[] = "6.5.432";

struct ProductTypeInfo
{
    uint32_t type; // 0 default, 1 Vindo Security, 2 Vindo Security Pro
    const char* product_info;
    const char* product_info_short;
    uint32_t product_id;
    uint32_t application_id;
    const char* product_name; // package name: family, underscore, platform
    uint32_t pkg_value1;
    uint32_t pkg_value2;
    uint32_t localization_version;
    uint8_t sched_tasks_server;
    uint8_t sched_task_logs_enabled;
    uint8_t sched_task_sscan_login_enabled;
    uint8_t sched_task_sscan_engine_enabled;
    uint8_t sched_task_sscan_engine_disabled;
    uint8_t sched_task_update_login_enabled;
    uint8_t sched_task_weekly_scan;
    const char* default_syslog_class;
    uint8_t default_quarantine_enabled;
    const char* default_onaccess_ctl_incl;
    uint8_t default_splashscreen_enabled;
    uint8_t default_dock_enabled;
    uint8_t default_tray_enabled;
    int32_t default_num_threads;
    int32_t parental_type; // 0 none, else the kind of parental control
    uint8_t firewall_enabled;
    uint8_t network_monitor_enabled;
    uint8_t protoscan_enabled;
    uint8_t fl_enabled;
    uint8_t questionnaire_enabled;
    uint8_t disk_detection_enabled;
    uint8_t support_form_enabled;
    uint8_t version_check_enabled;
    uint32_t default_section_id;
    uint8_t show_password_enabled;
    uint8_t use_system_locale;
    uint8_t show_help_enabled;
    uint8_t show_pelk_auth_enabled;
    uint8_t onaccess_enabled;
    uint8_t manage_users_enabled;
    uint8_t context_menu_enabled;
    uint8_t show_eula_enabled;
    const char* default_ondemand_root;
    const char* default_fac_agent_type;
    uint32_t sorinth_app_type;
    uint8_t scan_tray_report_enabled;
    uint8_t cloud_enabled;
    uint8_t disklog_for_server_installation;
    uint8_t qgs_enabled;
    uint8_t qms_enabled;
    uint8_t provides_mirror;
    uint8_t product_shows_mirror;
    uint8_t provides_mirror_pcu;
    char product_code[32];
    char pkg_text1[64];
    uint32_t pkg_value3;
    char pkg_text2[64];
    uint8_t pkg_flag;
    uint8_t zol_enabled;
    uint8_t update_account_enabled;
    uint8_t restricted_user_enabled;
    int64_t minimal_update_interval;
    int64_t treshold_value_for_non_mirrors_updates;
    const char* scheduler_tasks_user_for_external_cmd;
    const char* failsafe_url;
    const char* privileged_groups;
    // Read as one block from the program-components file, in this order.
    uint8_t program_components_disabled_fac;
    uint8_t program_components_disabled_scan;
    uint8_t program_components_disabled_devctl;
    uint8_t program_components_disabled_pfw;
    uint8_t program_components_disabled_web_protection;
    uint8_t program_components_disabled_email_protection;
    uint8_t program_components_disabled_antispam;
    uint8_t program_components_disabled_parental;
    uint8_t agent_enabled_proxy;
    uint8_t pfw_enabled;
    int32_t default_product;
    uint8_t gui_enabled;
    uint8_t gui_status_msg_livecd_enabled;
    const char* version_check_product_type;
    uint32_t users_list_db;
    uint8_t antispam_capable;
    uint32_t devctl_type; // 1 or 2, the kind of device control
    uint8_t program_components_enabled;
    uint8_t feature_flag_1;
    uint8_t sva_enabled;
    uint8_t use_shared_memory_scan;
    int32_t default_clean_file_cache;
    uint8_t scache_enabled;
    uint8_t scache_client_enabled;
    const char* ce_product;
    uint8_t qvs_console_enabled;
    uint8_t scanner_enabled;
    uint8_t is_appliance;
    uint8_t appliance_upg_enabled;
    uint8_t appliance_sys_upg_enabled;
    uint8_t feature_flag_2;
    uint8_t feature_flag_3;
    uint8_t feature_flag_4;
};

constexpr size_t kProgramComponentFlags = 8;
static_assert(offsetof(ProductTypeInfo, program_components_disabled_parental) -
                      offsetof(ProductTypeInfo, program_components_disabled_fac) ==
                  kProgramComponentFlags - 1,
              "the program-components flags are one block");

// The package-id file format: found by its magic within the first 4,096
// bytes of a file; little-endian.
struct PkgIdRecord
{
    char magic[8]; // "QPKGID1" and a NUL
    char product_code[32];
    uint8_t random[8];
    int64_t created; // seconds since 1970
    uint32_t pkg_value1;
    uint32_t pkg_value2;
    uint32_t packed_version; // old layout: release 0-7, minor 8-15, major 16-23; else 0
    uint32_t localization_version;
    char pkg_text1[64];
    uint32_t pkg_value3;
    char pkg_text2[64];
    uint32_t pkg_flag;
    uint32_t release_word; // release << 16
    uint32_t version_word; // major << 16 | minor
    uint8_t zero[40];
} __attribute__((packed));
static_assert(sizeof(PkgIdRecord) == 256);
static_assert(offsetof(PkgIdRecord, created) == 48 && offsetof(PkgIdRecord, pkg_text1) == 72 &&
              offsetof(PkgIdRecord, pkg_flag) == 204 && offsetof(PkgIdRecord, zero) == 216);

constexpr char kPkgIdMagic[8] = "QPKGID1";
constexpr size_t kPkgIdSearchSize = 4096;

// Rows 0 (default), 1 and 2 (the editions); writable, shared by every load.
extern ProductTypeInfo ProductTypeTable[3];
// The running program's record (a row of the table), or NULL.
extern ProductTypeInfo* CurrentProductInfo;

// The type a product code selects (0 for an unknown code).
uint32_t ProductTypeOfCode(const char* code);

// Mode 1: the default row without reading anything. Otherwise, with
// pkgid2Path, path is the package-id file and pkgid2Path the localisation
// file; without, path is a folder holding "pkgid" and "pkgid2". The edition
// row filled from the files, or NULL.
ProductTypeInfo* LoadProductInfo(const char* path, const char* pkgid2Path, int mode);
ProductTypeInfo* LoadInstalledProductInfo(const InstallDirs* dirs);
// Sets CurrentProductInfo (when pkgidPath is given) and the localisation.
void ReloadProductInfo(const char* bundleDirectory, const char* pkgidPath, const char* pkgid2Path, int mode);
void LoadBundleProductInfo(const char* base, const char* middle, const char* bundle, const char* pkgidPath);

// 1 with the record in *out (old layout converted), 0 when there is none.
int ReadPkgIdFile(const char* path, PkgIdRecord* out);
// Writes a new record to standard output: 0, 1 when the write failed, 2 when
// no random bytes could be had (nothing written).
int WritePkgIdRecord(const char* code, uint32_t value1, uint32_t value2, uint32_t localizationVersion,
                     const char* text1, uint32_t value3, const char* text2, uint32_t flag);
// The installed "pkgid" when the table's configuration folder holds both
// package-id files, else the fallback; 0 or -1.
int CopyPkgIdFile(const InstallDirs* dirs, const char* fallbackSource, const char* destination);
// 1 when "<dir>/info/pkgid3" holds the two numbers a and b.
int PkgId3Matches(const char* configurationDirectory, int a, int b);

// Row k + 1 for k 0 or 1, else NULL.
ProductTypeInfo* ProductTypeRow(uint32_t k);
ProductTypeInfo* ProductTypeByType(uint32_t type);

// Field offsets are those of ProductTypeInfo; ProductFlag stops the program
// without a current record.
bool ProductFlag(size_t offsetOfFlag);
bool AnyProductFlag(size_t offsetOfFlag);
uint32_t FirstProductValue(size_t offsetOfValue);

uint8_t MergeFlag(uint8_t a, uint8_t b);
uint32_t MergeNumber(uint32_t a, uint32_t b);
// Two different texts (or a text and NULL) stop the program.
const char* MergeText(const char* a, const char* b);

const char* PackagePlatform(const char* packageCode);
const char* PackageArchitecture(const char* packageCode);
// Appends copies of code, value, "PELKS_" code and value; out of memory ends
// the program (exit code 71).
void AddProductAliases(struct_list* list, const char* code, const char* value);
