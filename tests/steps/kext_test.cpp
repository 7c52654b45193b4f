#include "steps/kext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// The line of an event with this id and these parameters.
testing::Matcher<std::string> EventLine(qal_resid_t id, const std::string& params)
{
    char head[32];
    // Without parameters the closing bracket is part of the head, as in "(0x15100099)". With them
    // the head ends in a colon and the caller's text has to bring its own bracket.
    snprintf(head, sizeof head, params.empty() ? "(0x%08x)" : "(0x%08x:", id);
    return HasSubstr(head + params);
}

// The tools as a test plays them: each call is recorded, kextstat prints
// `listed`, and every tool ends with its scripted result.
struct Tools
{
    std::vector<std::string> calls;
    std::string listed;
    // These go back to Kext unchanged. The failure event shows them as two hex digits, so 1 reads
    // 0x01 and -1 reads 0xff.
    int kextstat = 0;
    int kextunload = 0;
    int kextload = 0;
};
// The hook is a plain function without a context argument, so it finds the current test's script
// here. It is set only between SetUp and TearDown.
Tools* g_tools = nullptr;

int PlayTool(char** argv, uu_buffer** out)
{
    std::string call;
    for (char** arg = argv; *arg != nullptr; ++arg)
        call += (call.empty() ? "" : " ") + std::string(*arg);
    g_tools->calls.push_back(call);
    const std::string tool = argv[0];
    if (tool == kKextstatPath) {
        // With nothing listed, *out is left as the caller had it, which plays a kextstat that
        // succeeds but prints nothing.
        if (out != nullptr && !g_tools->listed.empty()) {
            *out = uu_buffer_create(64);
            uu_buffer_append_str(*out, g_tools->listed.c_str());
        }
        return g_tools->kextstat;
    }
    // Whatever is neither kextstat nor kextunload gets the kextload result.
    return tool == kKextunloadPath ? g_tools->kextunload : g_tools->kextload;
}

class KextTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_tools = &tools_;
        saved_ = KextToolHook;
        KextToolHook = PlayTool;
        testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        // Fetching a capture that is not running is an error in googletest, so a test that ended
        // it itself clears the flag first.
        if (capturing_)
            testing::internal::GetCapturedStderr();
        KextToolHook = saved_;
        g_tools = nullptr;
    }

    // The event lines written to standard error since the last call.
    std::vector<std::string> Events()
    {
        // Fetching the text also ends the capture. A new one starts at once, so each call returns
        // just the events since the previous one.
        std::string text = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        std::vector<std::string> lines;
        // Splits at newlines; a last line without one still counts, and empty text gives no lines.
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    Tools tools_;
    KextToolHookFn saved_ = nullptr;
    bool capturing_ = true;
};

TEST_F(KextTest, BundleIdIsMadeFromTheName)
{
    // Created on the heap because the object is reference counted: it starts at 1, and Unref
    // returns true when that last reference goes. There is no delete here for that reason.
    Kext* pfw = new Kext("pfw", nullptr);
    EXPECT_STREQ(pfw->BundleId(), "com.pelk.kext.pelks-pfw");
    EXPECT_EQ(pfw->RefCount(), 1);
    EXPECT_TRUE(pfw->Unref());
    Kext* none = new Kext(nullptr, nullptr);
    EXPECT_EQ(none->BundleId(), nullptr);
    none->Unref();
}

TEST_F(KextTest, LoadedWhenKextstatListsIt)
{
    Kext kext("mac", nullptr);
    EXPECT_FALSE(kext.IsLoaded());
    tools_.listed = "  123  0 0xffffff 0x1000 0x1000 com.pelk.kext.pelks-mac (5.0)\n";
    EXPECT_TRUE(kext.IsLoaded());
    EXPECT_THAT(tools_.calls, ElementsAre("/usr/sbin/kextstat -b com.pelk.kext.pelks-mac -l",
                                          "/usr/sbin/kextstat -b com.pelk.kext.pelks-mac -l"));
    EXPECT_THAT(Events(), ElementsAre());
    // The listing still names the extension, but a kextstat that fails counts as not loaded and
    // leaves an event.
    tools_.kextstat = -1;
    EXPECT_FALSE(kext.IsLoaded());
    EXPECT_THAT(Events(),
                ElementsAre(EventLine(kEventKextToolFailed, "${Cmd}=kextstat|${Reason}= error:0xff)")));
}

TEST_F(KextTest, UnloadOnlyWhatIsLoaded)
{
    Kext kext("pfw", nullptr);
    // An extension that is not loaded needs no work: the call succeeds after the kextstat query
    // alone, even without root.
    EXPECT_TRUE(kext.Unload());
    EXPECT_EQ(tools_.calls.size(), 1u);
    EXPECT_THAT(Events(), ElementsAre());

    tools_.listed = "com.pelk.kext.pelks-pfw\n";
    if (geteuid() != 0) {
        EXPECT_FALSE(kext.Unload());
        EXPECT_THAT(Events(), ElementsAre(EventLine(kEventKextNotRoot, "")));
        GTEST_SKIP() << "unloading needs root";
    }
    EXPECT_TRUE(kext.Unload());
    EXPECT_EQ(tools_.calls.back(), "/sbin/kextunload -b com.pelk.kext.pelks-pfw");
    tools_.kextunload = 1;
    EXPECT_FALSE(kext.Unload());
    EXPECT_THAT(Events(),
                ElementsAre(EventLine(kEventKextToolFailed, "${Cmd}=kextunload|${Reason}= error:0x01)")));
}

TEST_F(KextTest, NotRootAndLoadedRefusesWithAnEvent)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the root case needs root to leave";
    // The death test reads the child's standard error itself.
    testing::internal::GetCapturedStderr();
    capturing_ = false;
    // The child gives up its user id for good, which must not happen to the test process. It exits
    // with 2 if that fails and 1 if a refusal or the call count is wrong. The three refusals must
    // leave three events, though kextstat runs only twice.
    EXPECT_EXIT(
        {
            tools_.listed = "com.pelk.kext.pelks-pfw\n";
            if (setresuid(65534, 65534, 65534) != 0)
                _exit(2);
            Kext kext("pfw", "/tmp");
            const bool refused = !kext.Unload() && !kext.UnloadByPath() && !kext.Load();
            // Only kextstat ran.
            _exit(refused && tools_.calls.size() == 2 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "(\\(0x15100099\\).*){3}");
}

TEST_F(KextTest, UnloadAndLoadByPath)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "loading needs root";
    // Without a path both calls fail quietly; the event check at the end of the test finds nothing
    // from them.
    Kext noPath("pfw", nullptr);
    tools_.listed = "x";
    EXPECT_FALSE(noPath.UnloadByPath());
    EXPECT_FALSE(noPath.Load());

    // The two calls treat the path differently: unloading passes it as given, while loading passes
    // the resolved form, here /tmp.
    Kext kext("pfw", "/tmp/../tmp");
    EXPECT_TRUE(kext.UnloadByPath());
    EXPECT_EQ(tools_.calls.back(), "/sbin/kextunload -q /tmp/../tmp");
    EXPECT_TRUE(kext.Load());
    EXPECT_EQ(tools_.calls.back(), "/sbin/kextload -q /tmp");

    // A path that cannot be resolved is still handed to kextload as it stands. After the tool
    // fails, its own event comes first and the one for the missing file second.
    Kext missing("pfw", "/nonexistent/pfw.kext");
    tools_.kextload = 2;
    EXPECT_FALSE(missing.Load());
    EXPECT_EQ(tools_.calls.back(), "/sbin/kextload -q /nonexistent/pfw.kext");
    EXPECT_THAT(Events(),
                ElementsAre(EventLine(kEventKextToolFailed, "${Cmd}=kextload|${Reason}= error:0x02)"),
                            EventLine(kEventKextMissing, "${File}=/nonexistent/pfw.kext|#{Reason}=")));
}

} // namespace
