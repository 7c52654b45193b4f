/*
 * Tests the expansion of %key% templates from a product record, and the predicates that answer
 * whether a record offers a feature. A template's record comes from a package-id folder if one is
 * given, otherwise from the argument. The predicates have two forms, one taking a record and one
 * reading CurrentProductInfo, and a table of edited records checks that both agree. Tests that
 * change the global record restore it or run in a child process.
 */
#include "runtime/product_variables.h"

#include "event_log_child.h"
#include "product_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::RunChild;

// Expands with an empty package-id path, so the given record is the one used. The text is copied
// out before the buffer is freed, and a null result becomes "NULL" so that a comparison shows it.
std::string Expand(const char* templ, ProductTypeInfo* record)
{
    uu_buffer* out = ProductVariables(templ, record, "", nullptr);
    std::string text = out != nullptr ? uu_buffer_cdata(out) : "NULL";
    uu_buffer_free(out);
    return text;
}

TEST(ProductVariables, ExpandsKeysOfTheGivenRecord)
{
    // Keys name either fields of the record, like product_name, or install directories, like qetc.
    EXPECT_EQ(Expand("%product_name% in %qetc%", ProductTypeRow(0)),
              "qav_mac in /Library/Application Support/PELK/pelks/etc");
    // An unknown key stays in the text with its percent signs; the key test below relies on this
    // to spot names that were not replaced.
    EXPECT_EQ(Expand("%unknown_key% %type% %parental_type% %product_release%", ProductTypeRow(1)),
              "%unknown_key% 2 1 432");
    // Numbers are written in decimal, so the default product 0x1000 appears as 4096. The double
    // slash is the template's own followed by the one that starts the folder path.
    EXPECT_EQ(Expand("%default_num_threads%/%default_product%/%pfw_enabled%/%qdump%", &ProductTypeTable[0]),
              "10/4096/0//Library/Application Support/PELK/pelks/dumps");
    EXPECT_EQ(
        Expand("%product_provider_tm% %product_family% %installed_docs% %include_wwwi%", ProductTypeRow(0)),
        "PELK qav help 0");
}

TEST(ProductVariables, KnowsEveryProductKey)
{
    // The string pieces are joined without a separator, so each one that another follows must end
    // in a space; otherwise two names would merge into one.
    const char* keys =
        "type product_major product_minor product_release product_provider product_provider_tm "
        "product_package "
        "product_family product_info product_info_short product_id product_name application_id "
        "localization_version installed_docs include_wwwi sched_tasks_server sched_task_logs_enabled "
        "sched_task_sscan_login_enabled sched_task_sscan_engine_enabled sched_task_sscan_engine_disabled "
        "sched_task_update_login_enabled sched_task_weekly_scan default_syslog_class "
        "default_quarantine_enabled "
        "default_onaccess_ctl_incl default_splashscreen_enabled default_dock_enabled default_tray_enabled "
        "default_num_threads parental_type firewall_enabled network_monitor_enabled protoscan_enabled "
        "fl_enabled "
        "questionnaire_enabled disk_detection_enabled support_form_enabled version_check_enabled "
        "default_section_id show_password_enabled use_system_locale show_help_enabled show_pelk_auth_enabled "
        "onaccess_enabled manage_users_enabled context_menu_enabled show_eula_enabled default_ondemand_root "
        "default_fac_agent_type sorinth_app_type scan_tray_report_enabled cloud_enabled "
        "disklog_for_server_installation qgs_enabled qms_enabled zol_enabled provides_mirror "
        "product_shows_mirror provides_mirror_pcu update_account_enabled restricted_user_enabled "
        "minimal_update_interval treshold_value_for_non_mirrors_updates "
        "scheduler_tasks_user_for_external_cmd "
        "failsafe_url program_components_disabled_fac program_components_disabled_scan "
        "program_components_disabled_devctl program_components_disabled_pfw "
        "program_components_disabled_web_protection program_components_disabled_email_protection "
        "program_components_disabled_antispam program_components_disabled_parental "
        "program_components_enabled "
        "agent_enabled_proxy pfw_enabled default_product gui_enabled gui_status_msg_livecd_enabled "
        "version_check_product_type sva_enabled privileged_groups bin lib sbin qbase qcache qdump qetc qlib "
        "qlog "
        "qlocale qshare qrsrc users_list_db use_shared_memory_scan default_clean_file_cache scache_enabled "
        "scache_client_enabled ce_product qvs_console_enabled scanner_enabled is_appliance "
        "appliance_upg_enabled "
        "appliance_sys_upg_enabled";
    std::istringstream names(keys);
    std::string templ;
    int count = 0;
    for (std::string name; names >> name; ++count)
        templ += "%" + name + "%\n";
    // Guards the list itself: a lost space between two pieces would give 105 names instead of 106.
    EXPECT_EQ(count, 106);
    std::string text = Expand(templ.c_str(), ProductTypeRow(0));
    // One remaining percent sign means that a key was not recognised; the message prints the whole
    // text to show which.
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
}

TEST(ProductVariables, LoadsTheRecordFromAPackageIdDirectory)
{
    product_test::Product product;
    product.PkgId(product_test::PkgIdBytes("UQSS_MAC", 5));
    // The argument is the first edition, yet the result names qss_mac: the record loaded from the
    // folder wins over the one passed in.
    uu_buffer* out = ProductVariables("%product_name% %localization_version%", ProductTypeRow(0),
                                      product.Info().c_str(), nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(uu_buffer_cdata(out), "qss_mac 5");
    uu_buffer_free(out);
}

TEST(ProductVariables, NoRecordAnywhereGivesNull)
{
    // Clearing the global record happens in a child process, so the other tests keep theirs.
    ChildOutput out = RunChild([] {
        CurrentProductInfo = nullptr;
        // Nothing is installed here: no install directories either.
        return ProductVariables("%type%", nullptr, "", nullptr) == nullptr ? 0 : 1;
    });
    EXPECT_TRUE(out.Exited(0));
}

using Edit = std::function<void(ProductTypeInfo*)>;

// One record and the answer expected from it. The row index is the one ProductTypeRow takes, 0 for
// the first edition and 1 for the second.
struct PredicateCase
{
    const char* label;
    uint32_t row;
    // Changes the copy of the row before the check; null or empty leaves the row as it is.
    Edit edit;
    ProductPredicate predicate;
    // Null for predicates tested in the record form alone, such as ProductFeature1.
    uint32_t (*current)(uint32_t);
    uint32_t expected;
};

void PrintTo(const PredicateCase& c, std::ostream* os)
{
    *os << c.label;
}

class PredicateTest : public testing::TestWithParam<PredicateCase>
{
};

TEST_P(PredicateTest, RecordAndCurrentFormsAgree)
{
    const PredicateCase& c = GetParam();
    // Works on a copy, because an edit made through the pointer would change the shared table for
    // later tests.
    ProductTypeInfo record = *ProductTypeRow(c.row);
    if (c.edit)
        c.edit(&record);
    EXPECT_EQ(c.predicate(1, &record), c.expected);
    // The first argument is a gate: 0 turns the answer off whatever the record says.
    EXPECT_EQ(c.predicate(0, &record), 0u);
    if (c.current != nullptr) {
        ProductTypeInfo* saved = CurrentProductInfo;
        CurrentProductInfo = &record;
        // A gate of 7 must still give 0 or 1, so the gate's value does not leak into the answer.
        EXPECT_EQ(c.current(7), c.expected);
        EXPECT_EQ(c.current(0), 0u);
        // Without a current record these functions answer 0, whereas ProductFlag stops the
        // program.
        CurrentProductInfo = nullptr;
        EXPECT_EQ(c.current(1), 0u);
        // The global must not keep pointing at the local record, which ends with this function.
        CurrentProductInfo = saved;
    }
}

// Takes away two of the three components that protocol scanning serves. Parental control remains,
// so protocol scanning still answers 1.
void NoWebNoMail(ProductTypeInfo* r)
{
    r->program_components_disabled_web_protection = 1;
    r->program_components_disabled_email_protection = 1;
}

void NoWebNoMailNoParental(ProductTypeInfo* r)
{
    NoWebNoMail(r);
    // With parental control off as well, protocol scanning has nothing left to serve and answers
    // 0.
    r->program_components_disabled_parental = 1;
}

// Labels become test names, so they must be unique and made of letters, digits or underscores.
// Cases on one subject differ by a single change where possible, so a failure points at the
// condition: the monitor answers 0 for the second edition as it stands and 1 once
// network_monitor_enabled is set.
INSTANTIATE_TEST_SUITE_P(
    Records, PredicateTest,
    testing::Values(
        PredicateCase{"proNetwork", 1, nullptr, ProductNetworkProtection, CurrentNetworkProtection, 1},
        PredicateCase{"proFirewall", 1, nullptr, ProductPersonalFirewall, CurrentPersonalFirewall, 1},
        PredicateCase{"proMonitor", 1, nullptr, ProductNetworkMonitor, CurrentNetworkMonitor, 0},
        PredicateCase{"proMonitorOn", 1, [](ProductTypeInfo* r) { r->network_monitor_enabled = 1; },
                      ProductNetworkMonitor, CurrentNetworkMonitor, 1},
        PredicateCase{"proProtocol", 1, nullptr, ProductProtocolScan, CurrentProtocolScan, 1},
        PredicateCase{"proWeb", 1, nullptr, ProductWebProtection, CurrentWebProtection, 1},
        PredicateCase{"proMail", 1, nullptr, ProductEmailProtection, CurrentEmailProtection, 1},
        PredicateCase{"proParental", 1, nullptr, ProductParentalControl, CurrentParentalControl, 1},
        PredicateCase{"proParental1", 1, nullptr, ProductParentalType1, CurrentParentalType1, 1},
        PredicateCase{"proParental2", 1, nullptr, ProductParentalType2, CurrentParentalType2, 0},
        PredicateCase{"proKind2", 1, [](ProductTypeInfo* r) { r->parental_type = 2; }, ProductParentalType2,
                      CurrentParentalType2, 1},
        PredicateCase{"proDevice1", 1, nullptr, ProductDeviceControl1, CurrentDeviceControl1, 1},
        PredicateCase{"proDevice2", 1, nullptr, ProductDeviceControl2, CurrentDeviceControl2, 0},
        PredicateCase{"deviceDisabled", 1,
                      [](ProductTypeInfo* r) { r->program_components_disabled_devctl = 1; },
                      ProductDeviceControl1, CurrentDeviceControl1, 0},
        PredicateCase{"noWebNoMailProtocol", 1, NoWebNoMail, ProductProtocolScan, CurrentProtocolScan, 1},
        PredicateCase{"noWebNoMailWeb", 1, NoWebNoMail, ProductWebProtection, CurrentWebProtection, 0},
        PredicateCase{"allOffProtocol", 1, NoWebNoMailNoParental, ProductProtocolScan, CurrentProtocolScan,
                      0},
        PredicateCase{"allOffNetwork", 1, NoWebNoMailNoParental, ProductNetworkProtection,
                      CurrentNetworkProtection, 1},
        PredicateCase{"allOffParental", 1, NoWebNoMailNoParental, ProductParentalControl,
                      CurrentParentalControl, 0},
        PredicateCase{"allOffNoFirewallNetwork", 1,
                      [](ProductTypeInfo* r) {
                          // Network protection still answers 1 after this step, as the
                          // allOffNetwork case shows, because the personal firewall is left.
                          NoWebNoMailNoParental(r);
                          // Removing the firewall too takes away the last reason for network
                          // protection, and the answer drops to 0.
                          r->program_components_disabled_pfw = 1;
                      },
                      ProductNetworkProtection, CurrentNetworkProtection, 0},
        PredicateCase{"securityFirewall", 0, nullptr, ProductPersonalFirewall, CurrentPersonalFirewall, 0},
        PredicateCase{"securityNetwork", 0, nullptr, ProductNetworkProtection, CurrentNetworkProtection, 1},
        PredicateCase{"securityParental", 0, nullptr, ProductParentalControl, CurrentParentalControl, 0},
        PredicateCase{"onAccess", 0, nullptr, ProductOnAccessAvailable, CurrentOnAccessAvailable, 1},
        PredicateCase{"onAccessDisabled", 0,
                      [](ProductTypeInfo* r) { r->program_components_disabled_fac = 1; },
                      ProductOnAccessAvailable, CurrentOnAccessAvailable, 0},
        PredicateCase{"scanner", 0, nullptr, ProductScannerEnabled, CurrentScannerEnabled, 1},
        PredicateCase{"scan", 0, nullptr, ProductScanAvailable, CurrentScanAvailable, 1},
        PredicateCase{"scanDisabled", 0, [](ProductTypeInfo* r) { r->program_components_disabled_scan = 1; },
                      ProductScanAvailable, CurrentScanAvailable, 0},
        PredicateCase{"disk", 0, nullptr, ProductDiskDetection, CurrentDiskDetection, 1},
        PredicateCase{"antispamIncapable", 0, nullptr, ProductAntispam, CurrentAntispam, 0},
        PredicateCase{"antispam", 0, [](ProductTypeInfo* r) { r->antispam_capable = 1; }, ProductAntispam,
                      CurrentAntispam, 1},
        PredicateCase{"sva", 0, [](ProductTypeInfo* r) { r->sva_enabled = 1; }, ProductSvaAvailable,
                      CurrentSvaAvailable, 1},
        PredicateCase{"svaNoScanner", 0,
                      [](ProductTypeInfo* r) {
                          r->sva_enabled = 1;
                          // The sva flag is not enough by itself: the case before this one sets it
                          // with the scanner on and expects 1, while here the answer is 0.
                          r->scanner_enabled = 0;
                      },
                      ProductSvaAvailable, CurrentSvaAvailable, 0},
        PredicateCase{"sharedCache", 0, nullptr, ProductSharedCache, CurrentSharedCache, 0},
        PredicateCase{"appliance", 0, [](ProductTypeInfo* r) { r->appliance_sys_upg_enabled = 1; },
                      ProductApplianceUpgrade, CurrentApplianceUpgrade, 1},
        PredicateCase{"feature2", 0, nullptr, ProductFeature2, CurrentFeature2, 1},
        PredicateCase{"feature3", 0, nullptr, ProductFeature3, CurrentFeature3, 1},
        PredicateCase{"feature4", 0, nullptr, ProductFeature4, CurrentFeature4, 1},
        PredicateCase{"feature4Default", 0, [](ProductTypeInfo* r) { r->feature_flag_4 = 0; },
                      ProductFeature4, CurrentFeature4, 0},
        PredicateCase{"feature1", 0, nullptr, ProductFeature1, nullptr, 1},
        PredicateCase{"cloud", 0, nullptr, ProductCloudAvailable, nullptr, 1},
        PredicateCase{"cloudThroughAntispam", 0,
                      [](ProductTypeInfo* r) {
                          // With the cloud flag off, antispam capability alone keeps the cloud
                          // available. The noCloud case leaves that capability unset and expects
                          // 0.
                          r->cloud_enabled = 0;
                          r->antispam_capable = 1;
                      },
                      ProductCloudAvailable, nullptr, 1},
        PredicateCase{"noCloud", 0, [](ProductTypeInfo* r) { r->cloud_enabled = 0; }, ProductCloudAvailable,
                      nullptr, 0}),
    [](const testing::TestParamInfo<PredicateCase>& info) { return std::string(info.param.label); });

// The two records differ in disk_detection_enabled, so a record form that looked at the global
// record by mistake would answer 0 here.
TEST(DeviceControl, TheRecordFormReadsItsOwnRecord)
{
    ProductTypeInfo record = *ProductTypeRow(1);
    ProductTypeInfo current = *ProductTypeRow(1);
    current.disk_detection_enabled = 0;
    ProductTypeInfo* saved = CurrentProductInfo;
    CurrentProductInfo = &current;
    EXPECT_EQ(ProductDeviceControl1(1, &record), 1u);
    EXPECT_EQ(CurrentDeviceControl1(1), 0u);
    // devctl_type chooses between the two kinds of device control: the second edition answers for
    // kind 1 as it stands, and 2 moves it to kind 2.
    record.devctl_type = 2;
    EXPECT_EQ(ProductDeviceControl2(1, &record), 1u);
    CurrentProductInfo = saved;
}

// The gate comes back unchanged, 5 for 5, unlike in the predicates above, where a gate of 7 gives
// 1.
TEST(GateOnly, IsTheGate)
{
    EXPECT_EQ(GateOnly(0), 0u);
    EXPECT_EQ(GateOnly(5), 5u);
}

} // namespace
