/*
 * Checks what the module wrappers report when a module can't be loaded, above all the translator,
 * which turns event records into text. Without it a record is reported on standard error by its id
 * and parameters, and the tests compare that output. Each test runs in a child process, since the
 * holder set by RefTranslatorCreate or RefTranslatorCreateByHandle and cleared by
 * RefTranslatorRelease is shared by the whole process. Some tests use a real EngineContext with no
 * modules, where the reported cause changes from Translator to Loader.
 */
#include "runtime/translator.h"

#include "engine/engine_context.h"
#include "event_log_child.h"
#include "platform/event_record.h"
#include "runtime/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using eventlog_test::ChildOutput;
using eventlog_test::Count;
using eventlog_test::RunChild;
using testing::HasSubstr;

constexpr char kNoTranslator[] = ": Cannot load module Translator\n";

// Builds a record with one parameter named V and returns its bytes. They are copied because the
// helper that holds them ends with this function, and the decode cases shorten or overwrite the
// copy.
std::vector<uint8_t> EventRecord(qal_resid_t id, const char* value)
{
    EventRecordHelper record;
    EventLogArg arg("V", value);
    EventLogArgNull none;
    event_record_build(&record, 0, 0x80000000u, id, arg, none, none, none, none, none, none);
    return std::vector<uint8_t>(record.Data(), record.Data() + record.Length());
}

// Overwrites four bytes in the machine's own byte order; memcpy allows an unaligned offset.
// Nothing is checked here, so offset + 4 must not exceed the size of the record.
void PutU32(std::vector<uint8_t>* r, size_t offset, uint32_t v)
{
    std::memcpy(r->data() + offset, &v, 4);
}

// The record is a function rather than bytes, so that it is built inside the child. ids is the
// text expected between the brackets of the report.
struct DecodeCase
{
    const char* label;
    std::function<std::vector<uint8_t>()> record;
    std::string ids;
};

// Keeps test names and messages readable.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.label;
}

class TranslatorDecodeTest : public testing::TestWithParam<DecodeCase>
{
};

// Without a translation module every record is reported with what it holds
// itself; malformed records are read only within their length.
TEST_P(TranslatorDecodeTest, ReportsWhatTheRecordHolds)
{
    ChildOutput out = RunChild([] {
        std::vector<uint8_t> record = GetParam().record();
        // An empty vector is passed as a null pointer with length 0. The exit code only tells that
        // no text came back; what was read from the record shows on standard error.
        return RefTranslatorDecode(2, 1, record.empty() ? nullptr : record.data(),
                                   static_cast<uint32_t>(record.size())) == nullptr
                   ? 0
                   : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "error[00000000]: Cannot localize text (" + GetParam().ids + ")" + kNoTranslator);
}

// 0xffffffff stands where no event id could be read. With a readable id and a broken parameter,
// the id is kept along with whatever can still be read: 0x77 alone, or 0x78 with the name V and no
// value. In the first case the bar in "a|b" comes out escaped.
INSTANTIATE_TEST_SUITE_P(
    Records, TranslatorDecodeTest,
    testing::Values(DecodeCase{"event", [] { return EventRecord(0x15100097, "a|b"); },
                               "0x15100097:${V}=a\\|b"},
                    DecodeCase{"textRecord",
                               [] {
                                   std::vector<uint8_t> r = EventRecord(1, "x");
                                   PutU32(&r, 0, 24);
                                   return r;
                               },
                               "0xffffffff"},
                    DecodeCase{"empty", [] { return std::vector<uint8_t>(); }, "0xffffffff"},
                    DecodeCase{"shortHeader",
                               [] {
                                   std::vector<uint8_t> r = EventRecord(1, "x");
                                   // One byte short of 28, the offset from which the later cases
                                   // reach the parameter data.
                                   r.resize(27);
                                   return r;
                               },
                               "0xffffffff"},
                    DecodeCase{"blockPastTheEnd",
                               [] {
                                   std::vector<uint8_t> r = EventRecord(1, "x");
                                   // Leaves only eight bytes between the start of the block and
                                   // the end of the record.
                                   PutU32(&r, 12, static_cast<uint32_t>(r.size()) - 8);
                                   return r;
                               },
                               "0xffffffff"},
                    DecodeCase{"noBlock",
                               [] {
                                   std::vector<uint8_t> r = EventRecord(1, "x");
                                   PutU32(&r, 12, 0);
                                   return r;
                               },
                               "0xffffffff"},
                    DecodeCase{"textOffsetPastTheEnd",
                               [] {
                                   std::vector<uint8_t> r = EventRecord(0x77, "x");
                                   // Adding 16 or more to this offset wraps a 32-bit sum round to
                                   // a small number, so a bounds check must not rely on such a
                                   // sum.
                                   PutU32(&r, 28 + 12, 0xFFFFFFF0u);
                                   return r;
                               },
                               "0x77"},
                    DecodeCase{"textWithoutTerminator",
                               [] {
                                   std::vector<uint8_t> r = EventRecord(0x78, "abc");
                                   // Cut the record inside the parameter text.
                                   r.resize(28 + 16 + 8);
                                   // The cut leaves 52 bytes, and the field at offset 32 now has
                                   // its largest value, so the length of the record has to be what
                                   // stops the read.
                                   PutU32(&r, 28 + 4, 0xFFFFFFFFu);
                                   return r;
                               },
                               "0x78:${V}"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.label); });

TEST(TranslatorRecordText, IsEmptyWithoutTheModule)
{
    ChildOutput out = RunChild([] {
        std::vector<uint8_t> record = EventRecord(0x15100001, "v");
        // The result is an empty buffer and not null, and the caller has to free it.
        uu_buffer* text = EventLogRecordText(record.data(), static_cast<uint32_t>(record.size()), true, true);
        bool empty = text != nullptr && uu_buffer_length(text) == 0;
        uu_buffer_free(text);
        return empty ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err,
              "error[00000000]: Cannot localize text (0x15100001:${V}=v)" + std::string(kNoTranslator));
}

TEST(RefModuleLoad, FailedLoadIsReportedOnceAndNotRetried)
{
    ChildOutput out = RunChild([] {
        RefTranslator* direct = new RefTranslator("/nonexistent/modules", "/nonexistent/lib");
        // The second Load returns null as well but adds no line, so the expected output holds the
        // report once.
        bool ok = direct->Load() == nullptr && direct->Load() == nullptr && direct->ModuleId() == 18;
        direct->Unref();
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err,
              "error[00000000]: Cannot localize text (0x15100092:${Module}=Translation support module)" +
                  std::string(kNoTranslator));
}

// The holder's own load failure is decoded through the holder while it loads.
TEST(RefModuleLoad, HolderLoadFailureDoesNotRecurse)
{
    ChildOutput out = RunChild([] {
        RefTranslatorCreate("/nonexistent/modules", "/nonexistent/lib");
        std::vector<uint8_t> record = EventRecord(0x15100006, "q");
        bool ok = RefTranslatorDecode(2, 1, record.data(), static_cast<uint32_t>(record.size())) == nullptr &&
                  RefTranslatorDecode(2, 1, record.data(), static_cast<uint32_t>(record.size())) == nullptr;
        RefTranslatorRelease();
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    std::string failed =
        "error[00000000]: Cannot localize text (0x15100092:${Module}=Translation support module)" +
        std::string(kNoTranslator);
    std::string decoded =
        "error[00000000]: Cannot localize text (0x15100006:${V}=q)" + std::string(kNoTranslator);
    // The first decode triggers the load, whose failure is reported before the record itself. The
    // second finds the load already failed and adds only its own line.
    EXPECT_EQ(out.err, failed + decoded + decoded);
}

// One RefModule load that has to fail and the event it reports; first and second are the folders
// given to it.
struct LoadCase
{
    uint32_t moduleId;
    const char* first;
    const char* second;
    std::string event;
};

// Keeps test names and messages readable.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.moduleId;
}

class RefModuleFailureTest : public testing::TestWithParam<LoadCase>
{
};

TEST_P(RefModuleFailureTest, EventOfTheOpenResult)
{
    ChildOutput out = RunChild([] {
        RefModule* module = new RefModule(GetParam().moduleId, GetParam().first, GetParam().second);
        bool ok = module->Load() == nullptr;
        module->Unref();
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err, "error[00000000]: Cannot localize text (" + GetParam().event + ")" + kNoTranslator);
}

// Event 0x15100092 names the module, and ids 38 and 31 share one name. Id 5 gives 0x1510004c and a
// load with no folder at all gives 0x15100079, both without parameters.
INSTANTIATE_TEST_SUITE_P(
    Results, RefModuleFailureTest,
    testing::Values(LoadCase{30, "/a", "/b", "0x15100092:${Module}=Mac setting module"},
                    LoadCase{38, "/a", nullptr, "0x15100092:${Module}=Configuration module"},
                    LoadCase{31, "/a", "/b", "0x15100092:${Module}=Configuration module"},
                    LoadCase{5, "/a", "/b", "0x1510004c"}, LoadCase{18, nullptr, nullptr, "0x15100079"}),
    [](const testing::TestParamInfo<RefModuleFailureTest::ParamType>& info) {
        return "case" + std::to_string(info.index);
    });

// A context of the real host with no module loaded.
EngineContext* EmptyContext()
{
    // The settings and the selection are needed only while EngineCreate runs and are freed right
    // after it. The empty selection is what leaves the context without modules.
    EngineInitSettings* init = EngineInitSettingsCreate();
    strcpy(init->directories[ENGINE_DIR_MODULES], "/tmp");
    ModuleSelection* selection = ModuleSelectionCreate("", 0);
    EngineContext* context = EngineCreate(init, selection);
    EngineInitSettingsFree(init);
    ModuleSelectionFree(selection);
    return context;
}

TEST(RefModuleLoad, ByHandleKeepsTheCallersContext)
{
    ChildOutput out = RunChild([] {
        EngineContext* context = EmptyContext();
        RefTranslator* translator = new RefTranslator(context);
        // A wrapper made from a context returns that same context from Load and has module id 51,
        // where one made from folders has 18.
        bool ok = translator->Load() == context && translator->ModuleId() == 51;
        char* text = translator->GetStringLang(0x15100001, true, 1033);
        ok = ok && text == nullptr;
        std::vector<uint8_t> record = EventRecord(0x15100002, "w");
        ok = ok &&
             translator->DisklogAlloc(2, 1, record.data(), static_cast<uint32_t>(record.size())) == nullptr;
        translator->Unref();
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err,
              "error[00000000]: Cannot localize text (0x15100001): Cannot load module Loader\n"
              "error[00000000]: Cannot localize text (0x15100002:${V}=w): Cannot load module Loader\n");
}

TEST(RefModuleLoad, StringWithoutModuleIsReportedOnlyWhenAsked)
{
    ChildOutput out = RunChild([] {
        RefTranslator* translator = new RefTranslator(nullptr, nullptr);
        // The second argument decides on the report: false stays silent about the id, true writes
        // it. Both calls return null.
        bool ok = translator->GetStringLang(0x15100003, false, 1033) == nullptr &&
                  translator->GetStringLang(0x15100004, true, 1033) == nullptr;
        translator->Unref();
        return ok ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(Count(out.err, "0x15100003"), 0u);
    EXPECT_THAT(out.err, HasSubstr("Cannot localize text (0x15100004)" + std::string(kNoTranslator)));
}

TEST(RefTranslatorHolder, DecodeUsesTheWrapperUntilReleased)
{
    ChildOutput out = RunChild([] {
        std::vector<uint8_t> record = EventRecord(0x15100005, "z");
        RefTranslatorCreateByHandle(EmptyContext());
        // While the holder is set, the decode goes through the wrapper's context and fails for
        // want of Loader. After the release there is no wrapper left and the cause becomes
        // Translator.
        void* first = RefTranslatorDecode(2, 1, record.data(), static_cast<uint32_t>(record.size()));
        RefTranslatorRelease();
        void* second = RefTranslatorDecode(2, 1, record.data(), static_cast<uint32_t>(record.size()));
        return first == nullptr && second == nullptr ? 0 : 1;
    });
    ASSERT_TRUE(out.Exited(0));
    EXPECT_EQ(out.err,
              "error[00000000]: Cannot localize text (0x15100005:${V}=z): Cannot load module Loader\n"
              "error[00000000]: Cannot localize text (0x15100005:${V}=z): Cannot load module Translator\n");
}

} // namespace
