/*
 * Drives the uninstall questionnaire from product detection to the HTTP report, with a shell
 * script as the daemon and a loopback listener as the endpoint. The steps share one process-wide
 * record, so order matters: QuestionaryInit fills in the product fields and clears the ticked
 * reasons, the setters and QuestionaryReadUserName change single fields, and QuestionarySendReport
 * posts the result. Many tests loop over cases on the same record, so a case can start from what
 * the previous one left.
 */
#include "uninstaller/questionary_fixture.h"

#include <cstring>
#include <unistd.h>

namespace {

// The Part's request head for a host and a body length.
std::string ExpectedHead(const std::string& host, size_t length)
{
    // Compared byte for byte, so header order and spacing count. Host carries no port, even when
    // the report goes to the listener's free port.
    return "POST /unregister/ HTTP/1.1\r\nUser-Agent: QSS UninstallReport\r\nHost: " + host +
           "\r\nAccept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\nKeep-Alive: 300\r\nConnection: "
           "keep-alive\r\n"
           "Content-Type: application/xml\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

using QuestionaryTest = QuestionaryFixture;

TEST_F(QuestionaryTest, ProductCodeGivesTypeAndPlatform)
{
    struct Case
    {
        const char* code;
        const char* type;
        const char* platform;
    };
    // The code is split at its first underscore, so "qav_mac_arm" gives "qav" and "mac_arm".
    // Without an underscore neither half is used and both fields get their fallback text.
    const Case cases[] = {
        {"qav_mac", "qav", "mac"},
        {"qav_mac_arm", "qav", "mac_arm"},
        {"qavmac", "Unknown product type", "Unknown product platform"},
        {"", "Unknown product type", "Unknown product platform"},
    };
    Daemon("echo 'pelks_daemon version 2.4.1'");
    for (const Case& c : cases) {
        SetCode(c.code);
        ASSERT_EQ(QuestionaryInit(), 0) << c.code;
        EXPECT_STREQ(QuestionaryRecord()->productType, c.type) << c.code;
        EXPECT_STREQ(QuestionaryRecord()->productPlatform, c.platform) << c.code;
        EXPECT_STREQ(QuestionaryRecord()->productVersion, "2.4.1") << c.code;
    }
}

TEST_F(QuestionaryTest, WithoutDirectoriesOrRecordTheQuestionnaireIsOff)
{
    product.questionnaire_enabled = 1;
    ASSERT_EQ(QuestionaryInit(), 0);
    EXPECT_TRUE(QuestionaryEnabled());
    // The flag in the record is still 1, yet a failed init must turn off the questionnaire that
    // the first init had enabled.
    g_fixtureProduct = nullptr;
    EXPECT_EQ(QuestionaryInit(), -1);
    EXPECT_FALSE(QuestionaryEnabled());
    // The record comes back so that the missing directories alone cause the second failure.
    g_fixtureProduct = &product;
    g_fixtureDirs = nullptr;
    EXPECT_EQ(QuestionaryInit(), -1);
    EXPECT_FALSE(QuestionaryEnabled());
}

TEST_F(QuestionaryTest, VersionIsTheLastWordOfTheDaemonsFirstLine)
{
    struct Case
    {
        const char* script; // empty: no daemon at all
        const char* version;
    };
    // Standard output's first line counts, with its line ending removed, and the version is what
    // follows the last space. "echo 4.0" has no space and "version " has nothing after it, so both
    // fall back, as does text sent to standard error.
    const Case cases[] = {
        {"echo 'pelks_daemon version 2.4.1'; echo 'second line 9.9'", "2.4.1"},
        {"printf 'PELKS 4.0\\r\\n'", "4.0"},
        {"printf 'a b c'", "c"},
        {"true", "Unknown version"},
        {"echo", "Unknown version"},
        {"echo 4.0", "Unknown version"},
        {"echo 'version '", "Unknown version"},
        {"echo 'v 1.0' >&2", "Unknown version"},
        {"", "Unknown version"},
    };
    for (const Case& c : cases) {
        // The script file stays from one case to the next, so the case without a daemon has to
        // delete it.
        if (*c.script != 0)
            Daemon(c.script);
        else
            unlink(DaemonPath().c_str());
        // A version that cannot be found does not fail the init; the field takes the fallback text
        // instead.
        ASSERT_EQ(QuestionaryInit(), 0) << c.script;
        EXPECT_STREQ(QuestionaryRecord()->productVersion, c.version) << c.script;
    }
}

TEST_F(QuestionaryTest, SilentDaemonIsGivenUpOn)
{
    QuestionarySeam.versionTimeoutSeconds = 1;
    // With exec the sleep replaces the shell, so no child process is left holding the output pipe.
    // The sleep far outlasts the one-second limit.
    Daemon("exec sleep 30");
    ASSERT_EQ(QuestionaryInit(), 0);
    EXPECT_STREQ(QuestionaryRecord()->productVersion, "Unknown version");
}

TEST_F(QuestionaryTest, FieldsAreCutAtTheirSizesOnCharacterBoundaries)
{
    // 254 ASCII bytes and a two-byte character: the character does not fit.
    const std::string name = std::string(254, 'a') + "\xc3\xa9";
    // 1021 bytes and a three-byte character make 1024, one more than fits beside the terminator,
    // so the whole character is dropped and 1021 bytes remain.
    const std::string message = std::string(1021, 'm') + "\xe2\x82\xac";
    QuestionarySetField(2, message.c_str());
    EXPECT_EQ(QuestionaryRecord()->additionalMessage, std::string(1021, 'm'));
    // A shorter value replaces the long one completely, and a character that fits is kept whole.
    QuestionarySetField(2, "short \xe2\x82\xac");
    EXPECT_STREQ(QuestionaryRecord()->additionalMessage, "short \xe2\x82\xac");
    QuestionarySetField(7, name.c_str());
    EXPECT_EQ(QuestionaryRecord()->username, std::string(254, 'a'));
    // Plain ASCII is cut at exactly 255 bytes, which shows that the 254 above comes from the
    // character boundary and not from a smaller limit.
    QuestionarySetField(7, std::string(300, 'u').c_str());
    EXPECT_EQ(QuestionaryRecord()->username, std::string(255, 'u'));
    EXPECT_EQ(QuestionarySetField(3, "type"), 0);
    EXPECT_EQ(QuestionarySetField(5, "platform"), 0);
    EXPECT_EQ(QuestionarySetField(6, "6.1"), 0);
    EXPECT_STREQ(QuestionaryRecord()->productType, "type");
    EXPECT_STREQ(QuestionaryRecord()->productPlatform, "platform");
    EXPECT_STREQ(QuestionaryRecord()->productVersion, "6.1");
    // Field 4 names nothing; NULL empties a field.
    UninstallReportRecord before = *QuestionaryRecord();
    EXPECT_EQ(QuestionarySetField(4, "ignored"), 0);
    // Comparing the whole record shows that the ignored field did not spill into another one.
    EXPECT_EQ(std::memcmp(&before, QuestionaryRecord(), sizeof before), 0);
    for (int field : {2, 3, 5, 6, 7})
        QuestionarySetField(field, nullptr);
    EXPECT_STREQ(QuestionaryRecord()->additionalMessage, "");
    EXPECT_STREQ(QuestionaryRecord()->productType, "");
    EXPECT_STREQ(QuestionaryRecord()->productPlatform, "");
    EXPECT_STREQ(QuestionaryRecord()->productVersion, "");
    EXPECT_STREQ(QuestionaryRecord()->username, "");
}

TEST_F(QuestionaryTest, ReasonFieldTakesTheComboBoxCode)
{
    struct Case
    {
        const char* text;
        const char* stored;
    };
    // The order of the cases matters: a text that matches nothing leaves the code stored by the
    // case before it, while a null pointer stores NONE_OF_ABOVE.
    const Case cases[] = {
        {"Slow performance", "LOW_PERFORMANCE"},
        {"Not a listed text", "LOW_PERFORMANCE"}, // keeps what it had
        {"Update from trial to full version", "ACTUALIZATION"},
        {"Awkward usage / not user-friendly interface", "HARD_TO_USE"},
        {"slow performance", "HARD_TO_USE"}, // matched exactly
        {nullptr, "NONE_OF_ABOVE"},
        {"Moved to another security solution", "SWITCH_TO_ANOTHER"},
        {"I am uninstalling PRODUCT temporarily and plan to install it again", "TEMPORARY"},
        {"None of the listed", "NONE_OF_ABOVE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuestionarySetField(1, c.text), 0);
        EXPECT_STREQ(QuestionaryRecord()->reason, c.stored) << (c.text != nullptr ? c.text : "NULL");
    }
}

// The position in this table is the number QuestionaryAddReason takes, so reordering it would
// change what a tick reports: tick 3 is sent as AFFECTING_COMPUTER and tick 9 as PRICE. Its texts
// differ from those the combo box field accepts. An index one past the end gives a null pointer.
TEST_F(QuestionaryTest, ReasonTableInOrder)
{
    EXPECT_EQ(QuestionaryReasonCount(), 11u);
    EXPECT_STREQ(QuestionaryReasonText(0), "Only used for trial and/or testing");
    EXPECT_STREQ(QuestionaryReasonText(3), "Affecting computer performance");
    EXPECT_STREQ(QuestionaryReasonText(9), "Price - switching to less expensive or free security solution");
    EXPECT_STREQ(QuestionaryReasonText(10), "Changed operating system");
    EXPECT_EQ(QuestionaryReasonText(11), nullptr);
    EXPECT_STREQ(QuestionaryReasonCode(2), L"UNSATIFY_DETECTION");
    EXPECT_STREQ(QuestionaryReasonCode(8), L"CUSTOMER_SUPPORT");
}

using QuestionaryDeathTest = QuestionaryFixture;

TEST_F(QuestionaryDeathTest, TwelfthReasonAndUnknownFieldsAreFatal)
{
    // In this style each death statement runs in a freshly started copy of the test program, so
    // ticks made there do not reach this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The remainder keeps every index valid, 11 becoming 0 again, so the twelfth call dies because
    // of the count. The repeated reason counts like a new one.
    EXPECT_DEATH(
        {
            for (int i = 0; i < 12; ++i)
                QuestionaryAddReason(static_cast<uint8_t>(i % 11));
        },
        "ABORT.*Src/lib/misc/questionary.*228");
    // Here a single tick dies because its index is past the last reason, 10.
    EXPECT_DEATH(QuestionaryAddReason(11), "ABORT.*Src/lib/misc/questionary.*228");
    EXPECT_DEATH(QuestionarySetField(0, "x"), "ABORT.*Src/lib/misc/questionary.*217");
    EXPECT_DEATH(QuestionarySetField(8, "x"), "ABORT.*Src/lib/misc/questionary.*217");
    // Eleven reasons are allowed.
    for (int i = 0; i < 11; ++i)
        QuestionaryAddReason(static_cast<uint8_t>(i));
}

TEST_F(QuestionaryTest, UserNameFromTheUpdateSettings)
{
    struct Case
    {
        const char* config; // NULL: no file
        const char* name;
    };
    // Quoted and bare words both count as a name. A number or a yes gives "Unknown user", whereas
    // a missing key, section or file gives an empty name.
    const Case cases[] = {
        {"[global]\nav_update_username = \"joe\"\n", "joe"},
        {"[global]\nother = 1\nav_update_username = jane\n", "jane"},
        {"[global]\nav_update_username = 42\n", "Unknown user"},
        {"[global]\nav_update_username = yes\n", "Unknown user"},
        {"[global]\nother = 1\n", ""},
        {"[update]\nav_update_username = \"joe\"\n", ""},
        {"this is not a settings file\n", ""},
        {nullptr, ""},
    };
    ASSERT_EQ(QuestionaryInit(), 0);
    for (const Case& c : cases) {
        // The old value makes the empty results meaningful: the read must clear the field, not
        // just leave it alone.
        QuestionarySetField(7, "previous");
        if (c.config != nullptr)
            Put("etc/pelks.cfg", c.config);
        else
            unlink((root + "/etc/pelks.cfg").c_str());
        EXPECT_EQ(QuestionaryReadUserName(), 0);
        EXPECT_STREQ(QuestionaryRecord()->username, c.name) << (c.config != nullptr ? c.config : "no file");
    }
}

TEST_F(QuestionaryTest, ReportIsOnePostWithTheRecordAndTheTickedReasons)
{
    Daemon("echo 'pelks_daemon 3.1.0'");
    SetCode("qav_mac");
    // This name and the message below contain markup characters. They must come back unchanged
    // from the parser, which fails if the report writes them unescaped.
    Put("etc/pelks.cfg", "[global]\nav_update_username = \"<joe & 'co'>\"\n");
    ASSERT_EQ(QuestionaryInit(), 0);
    ASSERT_EQ(QuestionaryReadUserName(), 0);
    QuestionarySetField(1, "Slow performance");
    QuestionarySetField(2, "</NODE><evil/>");
    QuestionaryAddReason(3);
    QuestionaryAddReason(9);

    Listener listener;
    PointReportAt("127.0.0.1", listener.port());
    // Returns before anyone accepts; the connection waits in the listener's backlog with the
    // request already written into it.
    QuestionarySendReport();
    std::string request = listener.AcceptAndReadAll();
    // All four endpoints point at this listener, so a second connection would mean that the sender
    // went on after a success.
    EXPECT_FALSE(listener.HasAnotherConnection());

    size_t end = request.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << request;
    std::string body = request.substr(end + 4);
    // The expected length comes from the body received, so a wrong Content-Length shows up here.
    EXPECT_EQ(request.substr(0, end + 4), ExpectedHead("127.0.0.1", body.size()));
    EXPECT_EQ(body.find('\0'), std::string::npos);
    std::string rootName;
    // The six record fields come first, then one more Reason node for each tick. The combo box
    // reason and the ticks share the same node name.
    EXPECT_EQ(ReportNodes(body, &rootName), (std::vector<std::string>{
                                                "NODE:Reason=LOW_PERFORMANCE:STRING",
                                                "NODE:Additional message=</NODE><evil/>:STRING",
                                                "NODE:Product type=qav:STRING",
                                                "NODE:Product platform=mac:STRING",
                                                "NODE:Product version=3.1.0:STRING",
                                                "NODE:Username=<joe & 'co'>:STRING",
                                                "NODE:Reason=AFFECTING_COMPUTER:STRING",
                                                "NODE:Reason=PRICE:STRING",
                                            }))
        << body;
    EXPECT_EQ(rootName, "UNINSTALLREPORT");
}

TEST_F(QuestionaryTest, InitClearsTheTickedReasons)
{
    ASSERT_EQ(QuestionaryInit(), 0);
    QuestionaryAddReason(1);
    ASSERT_EQ(QuestionaryInit(), 0);
    // Ticked after the second init, so this one must be sent while the tick made before it must
    // not.
    QuestionaryAddReason(10);
    Listener listener;
    PointReportAt("localhost", listener.port());
    QuestionarySendReport();
    std::string request = listener.AcceptAndReadAll();
    EXPECT_EQ(request.find("TEMPORARY"), std::string::npos);
    // Searches the raw text instead of parsing it, so the double quotes around the value are
    // checked too.
    EXPECT_NE(request.find("VALUE=\"CHANGE_OS\""), std::string::npos) << request;
    EXPECT_NE(request.find("Host: localhost\r\n"), std::string::npos);
}

TEST_F(QuestionaryTest, UnreachableEndpointsEndTheReportSilently)
{
    ASSERT_EQ(QuestionaryInit(), 0);
    QuestionaryAddReason(0);
    // Shortens the wait in case an attempt hangs instead of failing at once.
    QuestionarySeam.reportTimeoutMs = 2000;

    // Nobody listens on a port just released.
    int released = Listener().port();
    // The temporary listener was destroyed at the end of the previous statement, so its port is
    // closed by now.
    PointReportAt("127.0.0.1", released);
    QuestionarySendReport();

    // A label longer than 63 characters cannot be looked up at all.
    PointReportAt(std::string(64, 'x') + ".invalid", 80);
    QuestionarySendReport();

    // A listener that never accepts nor answers: the report is written into
    // the connection and not waited on.
    Listener silent;
    PointReportAt("127.0.0.1", silent.port());
    QuestionarySendReport();
    // The sender has finished, but its bytes are still in the socket's buffer and can be read
    // after the late accept.
    EXPECT_NE(silent.AcceptAndReadAll().find("POST /unregister/"), std::string::npos);
}

} // namespace
