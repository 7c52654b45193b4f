/*
 * Expands templates over a table of product variables and answers whether product features are
 * available, both from the fields of a ProductTypeInfo record. ProductVariables chooses the
 * record, may refresh its component switches from the components file, then builds the table and
 * hands it to FormatTemplate. The feature formulas are small functions that build on one another
 * and are reached through Gated, which checks the gate and the record and gives 0 or 1. Macros
 * near the end generate the exported Product* and Current* functions from them. The formulas read
 * the same program_components_disabled_* fields that ProductVariables may rewrite, so a call to it
 * can change later answers for that record.
 */
#include "runtime/product_variables.h"

#include "base/tu_string.h"
#include "platform/template_expander.h"
#include "runtime/program_components.h"

namespace {

constexpr size_t kPathSize = 1024;

// In these four helpers the type tag and the member of value that is filled belong together; a
// change to one needs the matching change to the other.
TemplateVariable Text(const char* name, const char* value)
{
    TemplateVariable v{name, TEMPLATE_TEXT, {}};
    v.value.text = value;
    return v;
}

TemplateVariable Signed(const char* name, int32_t value)
{
    TemplateVariable v{name, TEMPLATE_INT32, {}};
    v.value.i32 = value;
    return v;
}

TemplateVariable Unsigned(const char* name, uint32_t value)
{
    TemplateVariable v{name, TEMPLATE_UINT32, {}};
    v.value.u32 = value;
    return v;
}

TemplateVariable Signed64(const char* name, int64_t value)
{
    TemplateVariable v{name, TEMPLATE_INT64, {}};
    v.value.i64 = value;
    return v;
}

// The field name doubles as the template key: PV_TEXT(product_name) becomes Text("product_name",
// r.product_name). Renaming a field in ProductTypeInfo therefore renames the key, and templates
// that use the old one have to follow. These macros expect a record named r in scope, and PV_DIR
// an array named dirs.
#define PV_TEXT(field) Text(#field, r.field)
#define PV_SIGNED(field) Signed(#field, r.field)
#define PV_UNSIGNED(field) Unsigned(#field, r.field)
#define PV_SIGNED64(field) Signed64(#field, r.field)
#define PV_DIR(name, index) Text(name, dirs[index])

// Taking the array by reference with its full size lets the compiler reject a caller's array of
// another length.
void BuildTable(const ProductTypeInfo& r, TemplateVariable (&t)[kProductVariableCount + 1])
{
    // The directory variables come from the defaults, not from the dirs given to ProductVariables,
    // which serve only to find a record.
    const char* const* dirs = InstallDirDefaults();
    // The array takes its length from its rows so that the check below can count them. With a
    // fixed bound, a forgotten row would be silently filled with zeros.
    const TemplateVariable table[] = {
        PV_SIGNED(type),
        Unsigned("product_major", 6),
        Unsigned("product_minor", 5),
        Unsigned("product_release", 432),
        Text("product_provider", "pelk"),
        Text("product_provider_tm", "PELK"),
        Text("product_package", "pelks"),
        Text("product_family", "qav"),
        PV_TEXT(product_info),
        PV_TEXT(product_info_short),
        PV_UNSIGNED(product_id),
        PV_TEXT(product_name),
        PV_UNSIGNED(application_id),
        PV_UNSIGNED(localization_version),
        Text("installed_docs", "help"),
        Unsigned("include_wwwi", 0),
        PV_UNSIGNED(sched_tasks_server),
        PV_UNSIGNED(sched_task_logs_enabled),
        PV_UNSIGNED(sched_task_sscan_login_enabled),
        PV_UNSIGNED(sched_task_sscan_engine_enabled),
        PV_UNSIGNED(sched_task_sscan_engine_disabled),
        PV_UNSIGNED(sched_task_update_login_enabled),
        PV_UNSIGNED(sched_task_weekly_scan),
        PV_TEXT(default_syslog_class),
        PV_UNSIGNED(default_quarantine_enabled),
        PV_TEXT(default_onaccess_ctl_incl),
        PV_UNSIGNED(default_splashscreen_enabled),
        PV_UNSIGNED(default_dock_enabled),
        PV_UNSIGNED(default_tray_enabled),
        PV_SIGNED(default_num_threads),
        PV_SIGNED(parental_type),
        PV_UNSIGNED(firewall_enabled),
        PV_UNSIGNED(network_monitor_enabled),
        PV_UNSIGNED(protoscan_enabled),
        PV_UNSIGNED(fl_enabled),
        PV_UNSIGNED(questionnaire_enabled),
        PV_UNSIGNED(disk_detection_enabled),
        PV_UNSIGNED(support_form_enabled),
        PV_UNSIGNED(version_check_enabled),
        PV_UNSIGNED(default_section_id),
        PV_UNSIGNED(show_password_enabled),
        PV_UNSIGNED(use_system_locale),
        PV_UNSIGNED(show_help_enabled),
        PV_UNSIGNED(show_pelk_auth_enabled),
        PV_UNSIGNED(onaccess_enabled),
        PV_UNSIGNED(manage_users_enabled),
        PV_UNSIGNED(context_menu_enabled),
        PV_UNSIGNED(show_eula_enabled),
        PV_TEXT(default_ondemand_root),
        PV_TEXT(default_fac_agent_type),
        PV_UNSIGNED(sorinth_app_type),
        PV_UNSIGNED(scan_tray_report_enabled),
        PV_UNSIGNED(cloud_enabled),
        PV_UNSIGNED(disklog_for_server_installation),
        PV_UNSIGNED(qgs_enabled),
        PV_UNSIGNED(qms_enabled),
        PV_UNSIGNED(zol_enabled),
        PV_UNSIGNED(provides_mirror),
        PV_UNSIGNED(product_shows_mirror),
        PV_UNSIGNED(provides_mirror_pcu),
        PV_UNSIGNED(update_account_enabled),
        PV_UNSIGNED(restricted_user_enabled),
        PV_SIGNED64(minimal_update_interval),
        PV_SIGNED64(treshold_value_for_non_mirrors_updates),
        PV_TEXT(scheduler_tasks_user_for_external_cmd),
        PV_TEXT(failsafe_url),
        PV_UNSIGNED(program_components_disabled_fac),
        PV_UNSIGNED(program_components_disabled_scan),
        PV_UNSIGNED(program_components_disabled_devctl),
        PV_UNSIGNED(program_components_disabled_pfw),
        PV_UNSIGNED(program_components_disabled_web_protection),
        PV_UNSIGNED(program_components_disabled_email_protection),
        PV_UNSIGNED(program_components_disabled_antispam),
        PV_UNSIGNED(program_components_disabled_parental),
        PV_UNSIGNED(program_components_enabled),
        PV_UNSIGNED(agent_enabled_proxy),
        PV_UNSIGNED(pfw_enabled),
        PV_SIGNED(default_product),
        PV_UNSIGNED(gui_enabled),
        PV_UNSIGNED(gui_status_msg_livecd_enabled),
        PV_TEXT(version_check_product_type),
        PV_UNSIGNED(sva_enabled),
        PV_TEXT(privileged_groups),
        PV_DIR("bin", kInstallDirBin),
        PV_DIR("lib", kInstallDirLib),
        PV_DIR("sbin", kInstallDirSbin),
        PV_DIR("qbase", kInstallDirModules),
        PV_DIR("qcache", kInstallDirCache),
        PV_DIR("qdump", kInstallDirDumps),
        PV_DIR("qetc", kInstallDirEtc),
        PV_DIR("qlib", kInstallDirQlib),
        PV_DIR("qlog", kInstallDirLog),
        PV_DIR("qlocale", kInstallDirLocale),
        PV_DIR("qshare", kInstallDirShare),
        PV_DIR("qrsrc", kInstallDirResources),
        PV_UNSIGNED(users_list_db),
        PV_UNSIGNED(use_shared_memory_scan),
        PV_SIGNED(default_clean_file_cache),
        PV_UNSIGNED(scache_enabled),
        PV_UNSIGNED(scache_client_enabled),
        PV_TEXT(ce_product),
        PV_UNSIGNED(qvs_console_enabled),
        PV_UNSIGNED(scanner_enabled),
        PV_UNSIGNED(is_appliance),
        PV_UNSIGNED(appliance_upg_enabled),
        PV_UNSIGNED(appliance_sys_upg_enabled),
    };
    // A row added or removed needs the same change to kProductVariableCount in the header. A
    // mismatch stops the build here, before the loop could read past the rows or leave some out.
    static_assert(sizeof table / sizeof table[0] == kProductVariableCount);
    for (size_t i = 0; i < kProductVariableCount; ++i)
        t[i] = table[i];
    // The variables fill slots 0 to 105 and the end marker goes in slot 106, hence the extra
    // element. FormatTemplate is given no count, so the marker has to close the list.
    t[kProductVariableCount] = TemplateVariable{nullptr, TEMPLATE_END, {}};
}

#undef PV_TEXT
#undef PV_SIGNED
#undef PV_UNSIGNED
#undef PV_SIGNED64
#undef PV_DIR

// The component switches are raw bytes from a file, so any nonzero value counts as on: 2 or 255
// means the same as 1.
bool On(uint8_t flag)
{
    return flag != 0;
}

// Web or e-mail protection is not disabled.
bool WebOrMail(const ProductTypeInfo* r)
{
    // False only when both switches are set: bytes 1 and 0 give true, 1 and 1 give false.
    return !(On(r->program_components_disabled_web_protection) &&
             On(r->program_components_disabled_email_protection));
}

// Needs a nonzero parental_type besides the switch. The scanner and protocol flags are not looked
// at here; the formulas that call this add what they need.
bool Parental(const ProductTypeInfo* r)
{
    return r->parental_type != 0 && !On(r->program_components_disabled_parental);
}

// The tests run from left to right, so a formula is called only with a record and may use it
// without a null check. The result is 0 or 1 whatever the gate's size: gate 5 with a true formula
// gives 1.
uint32_t Gated(uint32_t gate, const ProductTypeInfo* record, bool (*formula)(const ProductTypeInfo*))
{
    return gate != 0 && record != nullptr && formula(record) ? 1 : 0;
}

// Depends on the fac switch, while Scan depends on the scan switch, so either one can be turned
// off without the other.
bool OnAccess(const ProductTypeInfo* r)
{
    return On(r->onaccess_enabled) && On(r->scanner_enabled) && !On(r->program_components_disabled_fac);
}
// Ignores the component switches, unlike Scan. The "core" row of ProgramComponentTable uses this
// one, so it stays selected when scanning is switched off.
bool Scanner(const ProductTypeInfo* r)
{
    return On(r->scanner_enabled);
}
bool Scan(const ProductTypeInfo* r)
{
    return On(r->scanner_enabled) && !On(r->program_components_disabled_scan);
}
bool Disk(const ProductTypeInfo* r)
{
    return On(r->disk_detection_enabled);
}
// The base for Monitor and one of the two ways to satisfy NetworkProtection, so switching off pfw
// also ends monitoring.
bool Firewall(const ProductTypeInfo* r)
{
    return On(r->firewall_enabled) && On(r->pfw_enabled) && !On(r->program_components_disabled_pfw);
}
// True while at least one user of the network layer is left: the firewall, or protocol scanning
// for web, mail or parental control. With firewall_enabled 1, pfw_enabled 0, protoscan_enabled 1,
// web switched off and mail not, Firewall is false but WebOrMail is true, so the result is true.
// Unlike Protocol, this does not ask for scanner_enabled.
bool NetworkProtection(const ProductTypeInfo* r)
{
    return On(r->firewall_enabled) &&
           (Firewall(r) || (On(r->protoscan_enabled) && (WebOrMail(r) || Parental(r))));
}
bool Monitor(const ProductTypeInfo* r)
{
    return Firewall(r) && On(r->network_monitor_enabled);
}
// The common precondition of Protocol, Web, Mail and ParentalControl. It reads no component
// switch, so each of them adds its own.
bool ScanStack(const ProductTypeInfo* r)
{
    return On(r->scanner_enabled) && On(r->firewall_enabled) && On(r->protoscan_enabled);
}
// Stays true with both web and mail switched off as long as Parental holds, because parental
// control needs protocol scanning too.
bool Protocol(const ProductTypeInfo* r)
{
    return ScanStack(r) && (WebOrMail(r) || Parental(r));
}
bool Web(const ProductTypeInfo* r)
{
    return ScanStack(r) && !On(r->program_components_disabled_web_protection);
}
bool Mail(const ProductTypeInfo* r)
{
    return ScanStack(r) && !On(r->program_components_disabled_email_protection);
}
// Does not go through ScanStack, so it holds without the firewall and protoscan flags.
bool Antispam(const ProductTypeInfo* r)
{
    return On(r->antispam_capable) && On(r->scanner_enabled) && !On(r->program_components_disabled_antispam);
}
bool ParentalControl(const ProductTypeInfo* r)
{
    return ScanStack(r) && Parental(r);
}
// This and ParentalKind1 exclude each other. A parental_type of 3 would satisfy ParentalControl
// but neither of the two.
bool ParentalKind2(const ProductTypeInfo* r)
{
    return ParentalControl(r) && r->parental_type == 2;
}
bool ParentalKind1(const ProductTypeInfo* r)
{
    return ParentalControl(r) && r->parental_type == 1;
}
// Gated accepts only formulas with a single parameter, so the two wrappers below fix the kind. A
// record has one devctl_type, so at most one of them is true.
bool DeviceControl(const ProductTypeInfo* r, uint32_t kind)
{
    return On(r->disk_detection_enabled) && r->devctl_type == kind &&
           !On(r->program_components_disabled_devctl);
}
bool DeviceControl1(const ProductTypeInfo* r)
{
    return DeviceControl(r, 1);
}
bool DeviceControl2(const ProductTypeInfo* r)
{
    return DeviceControl(r, 2);
}
bool Sva(const ProductTypeInfo* r)
{
    return On(r->sva_enabled) && On(r->scanner_enabled);
}
bool SharedCache(const ProductTypeInfo* r)
{
    return On(r->scache_enabled);
}
// Either upgrade flag is enough, and is_appliance is not consulted.
bool Appliance(const ProductTypeInfo* r)
{
    return On(r->appliance_upg_enabled) || On(r->appliance_sys_upg_enabled);
}
bool Feature1(const ProductTypeInfo* r)
{
    return On(r->feature_flag_1);
}
bool Feature2(const ProductTypeInfo* r)
{
    return On(r->feature_flag_2);
}
bool Feature3(const ProductTypeInfo* r)
{
    return On(r->feature_flag_3);
}
// Unlike the three flags above, this one also needs the scanner.
bool Feature4(const ProductTypeInfo* r)
{
    return On(r->feature_flag_4) && On(r->scanner_enabled);
}
// Antispam alone makes this true, even with cloud_enabled at 0. Through ProductCloudAvailable it
// also decides whether the "db" component is selected.
bool Cloud(const ProductTypeInfo* r)
{
    return Antispam(r) || On(r->cloud_enabled);
}

} // namespace

uu_buffer* ProductVariables(const char* templ, ProductTypeInfo* record, const char* packageIdDirectory,
                            InstallDirs* dirs)
{
    // A non-empty directory takes precedence over record. If loading from it gives nothing, the
    // search goes on with CurrentProductInfo and record is not tried.
    ProductTypeInfo* chosen = packageIdDirectory != nullptr && packageIdDirectory[0] != 0
                                  ? LoadProductInfo(packageIdDirectory, nullptr, 0)
                                  : record;
    if (chosen == nullptr)
        chosen = CurrentProductInfo;
    if (dirs == nullptr)
        dirs = GetInstallDirs(true, nullptr);
    // Last resort: the info folder below the etc directory, so /etc/x leads to /etc/x/info.
    if (chosen == nullptr) {
        char info[kPathSize];
        if (dirs != nullptr)
            TuStrPrintf(info, sizeof info, "%s/info", dirs->path[kInstallDirEtc]);
        else
            TuStrCopy(info, sizeof info, "not found");
        chosen = LoadProductInfo(info, nullptr, 0);
        if (chosen == nullptr)
            return nullptr;
    }
    // Eight bytes are written starting at program_components_disabled_fac, so the eight
    // program_components_disabled_* fields must stay adjacent, single bytes and in the file's
    // order. The chosen record is changed in place, even when it belongs to the caller or is
    // CurrentProductInfo. The result can be ignored because a failed read leaves all eight at 0,
    // which disables nothing.
    if (chosen->program_components_enabled != 0)
        ProgramComponentsRead(&chosen->program_components_disabled_fac, nullptr);
    TemplateVariable table[kProductVariableCount + 1];
    // Comes after the read above so that the variables show the refreshed switches. The table
    // lives on this stack frame, so it is valid only until the return.
    BuildTable(*chosen, table);
    return FormatTemplate(nullptr, templ, table);
}

// The name is pasted onto the prefix: PV_PREDICATE(Feature1, Feature1) defines ProductFeature1.
// The header declares these functions by hand, so a new line below needs its declaration there.
#define PV_PREDICATE(name, formula)                                                                          \
    uint32_t Product##name(uint32_t gate, const ProductTypeInfo* record)                                     \
    {                                                                                                        \
        return Gated(gate, record, formula);                                                                 \
    }
// The Current form reads CurrentProductInfo at the time of the call, so its answer follows a
// change of record.
#define PV_PREDICATE_PAIR(name, formula)                                                                     \
    PV_PREDICATE(name, formula)                                                                              \
    uint32_t Current##name(uint32_t gate)                                                                    \
    {                                                                                                        \
        return Gated(gate, CurrentProductInfo, formula);                                                     \
    }

// The first argument is the exported name and the second the formula above, and they often differ:
// EmailProtection uses Mail. The last two entries have no Current form.
PV_PREDICATE_PAIR(OnAccessAvailable, OnAccess)
PV_PREDICATE_PAIR(ScannerEnabled, Scanner)
PV_PREDICATE_PAIR(ScanAvailable, Scan)
PV_PREDICATE_PAIR(DiskDetection, Disk)
PV_PREDICATE_PAIR(NetworkProtection, NetworkProtection)
PV_PREDICATE_PAIR(PersonalFirewall, Firewall)
PV_PREDICATE_PAIR(NetworkMonitor, Monitor)
PV_PREDICATE_PAIR(ProtocolScan, Protocol)
PV_PREDICATE_PAIR(WebProtection, Web)
PV_PREDICATE_PAIR(EmailProtection, Mail)
PV_PREDICATE_PAIR(Antispam, Antispam)
PV_PREDICATE_PAIR(ParentalControl, ParentalControl)
PV_PREDICATE_PAIR(ParentalType2, ParentalKind2)
PV_PREDICATE_PAIR(ParentalType1, ParentalKind1)
PV_PREDICATE_PAIR(DeviceControl1, DeviceControl1)
PV_PREDICATE_PAIR(DeviceControl2, DeviceControl2)
PV_PREDICATE_PAIR(SvaAvailable, Sva)
PV_PREDICATE_PAIR(SharedCache, SharedCache)
PV_PREDICATE_PAIR(ApplianceUpgrade, Appliance)
PV_PREDICATE_PAIR(Feature2, Feature2)
PV_PREDICATE_PAIR(Feature3, Feature3)
PV_PREDICATE_PAIR(Feature4, Feature4)
PV_PREDICATE(Feature1, Feature1)
PV_PREDICATE(CloudAvailable, Cloud)

#undef PV_PREDICATE_PAIR
#undef PV_PREDICATE

uint32_t GateOnly(uint32_t gate)
{
    // Passes the gate through unchanged, so 5 stays 5, where the generated predicates would give
    // 1.
    return gate;
}
