/*
 * Checks what the updater tells its host and how it reads the answers. A fake host callback copies
 * the bytes of the records it is handed, and the tests compare them word by word with the expected
 * layout. The fixture ties a zeroed profile to that callback, so a test sets the answer and
 * profile fields first, makes the call, then reads the recorded events. The closing test stands
 * apart: it takes plugin settings through their defaults and a round trip as XML text.
 */
#include "updater/plugin_settings.h"
#include "updater/updater_context.h"
#include "updater/updater_notify.h"

#include "xml/xml_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What the host saw: each event with its record's bytes.
struct Host
{
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> events;
    uint32_t answer = 0;
    // The components event is answered through a field of its record, not through the return
    // value.
    bool setComponentAnswer = false;
};

// The record arrives as a bare pointer, so the event number decides how many bytes are copied. An
// event without a case is stored with no bytes.
uint32_t Record(uint32_t event, void* record, void* argument)
{
    auto* host = static_cast<Host*>(argument);
    size_t size = 0;
    switch (event) {
    case kUpdEventProgress:
        size = sizeof(UpdProgressRecord);
        break;
    case kUpdEventTotal:
    case kUpdEventDownloadSize:
    case kUpdEventComponentPolicy:
        size = 12;
        break;
    case kUpdEventStep:
        size = sizeof(UpdStepRecord);
        break;
    case kUpdEventStage:
    case kUpdEventValue:
        size = 4;
        break;
    case kUpdEventComponentUpgrade:
        size = sizeof(UpdUpgradeRecord);
        break;
    case kUpdEventComponents: {
        auto* components = static_cast<UpdComponentsRecord*>(record);
        // The outer record only points at the report, so the copy is redirected to the report
        // itself.
        record = components->report;
        size = sizeof(UpdComponentReport);
        if (host->setComponentAnswer)
            components->answer = 1;
        break;
    }
    }
    auto* bytes = static_cast<uint8_t*>(record);
    host->events.emplace_back(event, std::vector<uint8_t>(bytes, bytes + size));
    return host->answer;
}

// The caller must ask for no more words than the record holds; the length is not checked.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes, size_t count)
{
    std::vector<uint32_t> words(count);
    memcpy(words.data(), bytes.data(), count * 4);
    return words;
}

struct Notify : ::testing::Test
{
    Notify()
    {
        memset(&profile, 0, sizeof profile);
        profile.size = sizeof profile;
        profile.callback = Record;
        profile.callbackArgument = &host;
        // Two distinct markers, which must reappear as the last words of the progress and download
        // size records.
        profile.progressWord1 = 0x11;
        profile.progressWord2 = 0x22;
    }
    UpdateProfile profile;
    Host host;
};

TEST_F(Notify, RecordsAsTheHostSeesThem)
{
    host.answer = 5;
    EXPECT_EQ(AskUser(&profile, 1, 2, 3, 4, 5, 6), 5u);
    NotifyTotal(9, &profile, 7, 8);
    NotifyStep(9, &profile, 7, 8);
    NotifyValue(&profile, 42);
    EXPECT_EQ(NotifyComponentPolicy(&profile, 3, 4), 5u);
    ASSERT_EQ(host.events.size(), 5u);
    EXPECT_EQ(host.events[0].first, kUpdEventProgress);
    EXPECT_EQ(Words(host.events[0].second, 8), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 0x11, 0x22}));
    EXPECT_EQ(host.events[1].first, kUpdEventTotal);
    EXPECT_EQ(Words(host.events[1].second, 3), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(host.events[2].first, kUpdEventStep);
    EXPECT_EQ(Words(host.events[2].second, 2), (std::vector<uint32_t>{7, 8}));
    uint32_t id;
    // The 9 that ends the total record sits at byte 1036 here, behind the name that starts at byte
    // 12.
    memcpy(&id, host.events[2].second.data() + 1036, 4);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(host.events[2].second[12], 0); // an empty name
    EXPECT_EQ(host.events[3].first, kUpdEventValue);
    EXPECT_EQ(Words(host.events[3].second, 1), (std::vector<uint32_t>{42}));
    EXPECT_EQ(Words(host.events[4].second, 3), (std::vector<uint32_t>{12, 3, 4}));
}

TEST_F(Notify, YesNoAndTheirAnswersWithoutACallback)
{
    host.answer = kUpdAnswerYes;
    EXPECT_TRUE(AskYesNo(&profile));
    EXPECT_EQ(Words(host.events[0].second, 8), (std::vector<uint32_t>{10, 130, 16384, 0, 0, 0, 0x11, 0x22}));
    // 1 is nonzero, yet it does not count as yes: the answer is not read as a plain truth value.
    host.answer = 1;
    EXPECT_FALSE(AskYesNo(&profile));
    profile.callback = nullptr;
    EXPECT_FALSE(HasNotifyCallback(&profile));
    // With nobody to ask, AskUser returns its third number: 3 here, and 7 below where there is no
    // profile at all.
    EXPECT_EQ(AskUser(&profile, 1, 2, 3, 4, 5, 6), 3u);
    EXPECT_FALSE(AskYesNo(&profile));
    EXPECT_EQ(NotifyComponentPolicy(&profile, 1, 2), 0u);
    EXPECT_EQ(AskUser(nullptr, 1, 2, 7, 4, 5, 6), 7u);
}

TEST_F(Notify, DownloadSizeLimit)
{
    // With a limit of 4 KiB, 4096 bytes pass without a question and 4097 need the host's consent.
    // A limit of 0 does not mean unlimited: while the limit is enabled, even 1 byte is asked
    // about.
    struct Case
    {
        uint32_t enabled;
        uint32_t limitKiB;
        uint64_t bytes;
        uint32_t answer;
        bool allowed;
        bool asked;
    } cases[] = {
        {0, 1, 5000, 0, true, false}, {1, 4, 4096, 0, true, false}, {1, 4, 4097, 0, false, true},
        {1, 4, 4097, 1, true, true},  {1, 0, 1, 1, true, true},
    };
    for (const Case& c : cases) {
        host.events.clear();
        profile.sizeLimitEnabled = c.enabled;
        profile.sizeLimitKiB = c.limitKiB;
        host.answer = c.answer;
        EXPECT_EQ(ConfirmDownloadSize(&profile, c.bytes), c.allowed) << c.bytes;
        ASSERT_EQ(host.events.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(Words(host.events[0].second, 3),
                      (std::vector<uint32_t>{static_cast<uint32_t>(c.bytes), 0x11, 0x22}));
        }
    }
    // The last case left the limit enabled at 0 KiB, so this size exceeds it, and without a
    // callback it is refused.
    profile.callback = nullptr;
    EXPECT_FALSE(ConfirmDownloadSize(&profile, 1u << 20));
}

TEST_F(Notify, ComponentReport)
{
    _COMPONENT_INFO records[3] = {};
    for (_COMPONENT_INFO& r : records) {
        r.category = kCategoryComponent;
        r.flags = kCompSelected;
        r.size = 100;
    }
    strcpy(records[0].display_name, "Product");
    strcpy(records[0].version, "1.2.3.4");
    // Selected and sized like the others, but its category keeps it out of the text, the size
    // total and the count.
    records[1].category = kCategoryEngine;
    strcpy(records[2].display_name, "Tool");
    strcpy(records[2].version, "5.0");
    host.setComponentAnswer = true;
    EXPECT_EQ(ReportComponents(&profile, records, 3), kUpdComponentsTaken);
    ASSERT_EQ(host.events.size(), 1u);
    const std::vector<uint8_t>& report = host.events[0].second;
    std::string text(reinterpret_cast<const char*>(report.data()) + 16);
    EXPECT_EQ(text, "Product - 1.2.3.4\r\nTool - 5.0\r\n");
    // The text is 19 + 12 = 31 characters and starts at byte 16, so with its terminator the report
    // ends at 48. The size is 100 + 100 for the two listed records.
    EXPECT_EQ(Words(report, 4),
              (std::vector<uint32_t>{16, static_cast<uint32_t>(16 + text.size() + 1), 200, 2}));
    host.setComponentAnswer = false;
    EXPECT_EQ(ReportComponents(&profile, records, 3), kUpdComponentsNotTaken);

    // Only the engine record is still selected, so there is nothing to list and the result is
    // 0x20, one of the two bits set in options.
    records[0].flags = records[2].flags = 0;
    profile.options = 0x28;
    EXPECT_EQ(ReportComponents(&profile, records, 3), 0x20u);
    profile.callback = nullptr;
    records[0].flags = kCompSelected;
    EXPECT_EQ(ReportComponents(&profile, records, 3), kUpdComponentsNotTaken);
}

TEST_F(Notify, ComponentUpgrade)
{
    host.answer = 1;
    EXPECT_TRUE(AskComponentUpgrade(&profile, 2, "3.1.5.0"));
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(Words(host.events[0].second, 3), (std::vector<uint32_t>{300, 2, 3}));
    EXPECT_STREQ(reinterpret_cast<const char*>(host.events[0].second.data() + 12), "3.1.5.0");
    host.answer = 0;
    EXPECT_FALSE(AskComponentUpgrade(&profile, 2, "3.1"));
    // The host's answer is still 0 and no further event is recorded, so both results below come
    // from the options: 0x4 gives yes unless 0x8 is set too.
    profile.options = 0x8 | 0x4;
    EXPECT_FALSE(AskComponentUpgrade(&profile, 2, "3.1"));
    profile.options = 0x4;
    EXPECT_TRUE(AskComponentUpgrade(&profile, 2, "3.1"));
    EXPECT_EQ(host.events.size(), 2u);
}

TEST_F(Notify, StageChanges)
{
    UpdaterContext* context = UpdaterCreate("/d", "/m", "", "", 0);
    ASSERT_NE(context, nullptr);
    // Without a profile the stage is stored but no event is sent; the return value is the previous
    // stage.
    EXPECT_EQ(SetUpdateStage(context, kUpdStageCatalogue), kUpdStageNone);
    context->profile = &profile;
    EXPECT_EQ(SetUpdateStage(context, kUpdStageDownloading), kUpdStageCatalogue);
    EXPECT_EQ(context->stage, kUpdStageDownloading);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].first, kUpdEventStage);
    EXPECT_EQ(Words(host.events[0].second, 1), (std::vector<uint32_t>{kUpdStageDownloading}));
    UpdaterDestroy(context);
}

TEST(PluginSettings, DefaultsAndTheSectionInXml)
{
    UpdaterPluginSettings settings;
    // Filled with ones so that a default the reader failed to write would show.
    memset(&settings, 0xFF, sizeof settings);
    EXPECT_FALSE(UpdaterPluginSettingsRead(&settings, nullptr));
    EXPECT_EQ(settings.SnapshotCount, 2u);
    EXPECT_EQ(settings.BackupEnabled, 1u);
    EXPECT_EQ(settings.LastBackupTime, 0u);
    EXPECT_EQ(settings.ReenableUpdateTime, 0u);

    DocPtr doc = NewDoc();
    XmlCreateRoot(doc.get(), L"PELK");
    UpdaterPluginSettings missing;
    EXPECT_FALSE(UpdaterPluginSettingsRead(&missing, doc.get()));
    // BackupEnabled is 0 here, unlike its default of 1, so the value read back must have come from
    // the XML.
    settings = {5, 0, 1700000000, 1700003600};
    ASSERT_TRUE(UpdaterPluginSettingsWrite(&settings, doc.get()));
    std::string text = Write(doc.get(), XmlGetRoot(doc.get()));
    EXPECT_NE(text.find("<SECTION ID=\"2000104\">\n  <SETTINGS>\n   <PLUGINS>\n    <PLUGIN ID=\"2000400\">\n"
                        "     <SETTINGS>\n      <NODE NAME=\"SnapshotCount\" VALUE=\"5\" TYPE=\"DWORD\" />"),
              std::string::npos)
        << text;

    Parsed parsed = Parse(text);
    ASSERT_EQ(parsed.result, XML_OK);
    UpdaterPluginSettings back;
    ASSERT_TRUE(UpdaterPluginSettingsRead(&back, parsed.doc.get()));
    EXPECT_EQ(back.SnapshotCount, 5u);
    EXPECT_EQ(back.BackupEnabled, 0u);
    EXPECT_EQ(back.LastBackupTime, 1700000000u);
    EXPECT_EQ(back.ReenableUpdateTime, 1700003600u);
}

} // namespace
