/*
 * Checks how a producer stream feeds consumer streams in the same process while it is still being
 * written. The fixture builds the producer, copies its name and attribute list as the handover,
 * and opens consumers from that copy; the sync record in the list ties both sides to one counter
 * and one event. Reads that may block run on worker threads while the test thread writes, closes
 * or destroys the producer. The expected total has to be set before the handover is taken, since
 * the list carries it.
 */
#include "streams/sync_temp_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qal/qal_file_attrs.h"
#include "stream_test_util.h"
#include "temp_folder.h"

namespace {

using streamtest::AttrList;
using streamtest::Attrs;
using streamtest::Numbered;
using streamtest::Raw;
using streamtest::RawList;
using streamtest::Record;
using streamtest::Value;

constexpr uint32_t kProducerMode = STREAM_MODE_TEMPORARY | STREAM_MODE_READ | STREAM_MODE_WRITE |
                                   STREAM_MODE_SYNCHRONISED;
// A hang guard only: a consumer that never wakes fails the test instead of
// stopping the run.
constexpr auto kHangGuard = std::chrono::seconds(60);

// A test calls MakeProducer before Consumer, which opens from the handover saved there.
class SyncTempStreamTest : public streamtest::TempFolderTest
{
protected:
    // Data written before the handover is known to consumers without an
    // expected total.
    void MakeProducer(uint64_t expected, const std::string& before = "")
    {
        producer = std::make_unique<CSynchronizedTempStream>(true);
        ASSERT_EQ(producer->Create(nullptr, nullptr, kProducerMode, nullptr), STREAM_OK);
        ASSERT_TRUE(producer->IsProducer());
        if (expected != 0) {
            std::vector<uint8_t> list = RawList({{RAW_ATTR_EXPECTED_TOTAL, Value<uint64_t>(expected)}});
            ASSERT_EQ(producer->SetInfo(Raw(list), static_cast<uint32_t>(list.size())), STREAM_OK);
        }
        uint32_t n = static_cast<uint32_t>(before.size());
        ASSERT_EQ(producer->Write(kStreamCurrent, before.data(), n), n);
        char* name = nullptr;
        _qal_filename_attrs_t_* attrs = nullptr;
        ASSERT_TRUE(producer->GetNameAndAttrs(&name, &attrs));
        // A stream without a spill file has no name. The empty string stands for that null, and
        // Consumer turns it back.
        handoverName = name != nullptr ? name : "";
        const auto* p = reinterpret_cast<const uint8_t*>(attrs);
        // Only the bytes of the list are copied: the length in it stays that of the handover,
        // while the counter and event addresses go on pointing at the shared objects.
        handover.assign(p, p + QalAttrsSize(attrs));
    }

    std::unique_ptr<CSynchronizedTempStream> Consumer(bool nonBlocking = false)
    {
        auto consumer = std::make_unique<CSynchronizedTempStream>(true);
        EXPECT_EQ(consumer->Create(handoverName.empty() ? nullptr : handoverName.c_str(), Attrs(handover),
                                   STREAM_MODE_READ | STREAM_MODE_SYNCHRONISED, nullptr),
                  STREAM_OK);
        EXPECT_FALSE(consumer->IsProducer());
        if (nonBlocking) {
            std::vector<uint8_t> list = RawList({{RAW_ATTR_NON_BLOCKING, Value<uint32_t>(1)}});
            EXPECT_EQ(consumer->SetInfo(Raw(list), static_cast<uint32_t>(list.size())), STREAM_OK);
        }
        return consumer;
    }

    std::unique_ptr<CSynchronizedTempStream> producer;
    std::string handoverName;
    std::vector<uint8_t> handover;
};

// A read waits for its whole count. With 40 of 100 bytes written, the read of 40 is served at
// once; the read of 100 is still short after the next 30 (70 bytes) and completes with the last
// 30. GetLength already reports the announced 100.
TEST_F(SyncTempStreamTest, AConsumerWaitsUntilTheProducerHasWrittenEnough)
{
    std::string data = Numbered(100);
    MakeProducer(100);
    ASSERT_EQ(producer->Write(kStreamCurrent, data.data(), 40), 40u);
    EXPECT_EQ(producer->GetAvailable(), 40u);
    auto consumer = Consumer();
    EXPECT_EQ(consumer->GetLength(), 100u);
    char small[40];
    ASSERT_EQ(consumer->Read(0, small, 40), 40u);
    EXPECT_EQ(std::string(small, 40), data.substr(0, 40));

    // The blocking read needs its own thread, as the writes that release it come from this one.
    // The failure text carries lastError, so a wrong result shows its cause.
    auto reader = std::async(std::launch::async, [&] {
        std::string got(100, '\0');
        uint32_t n = consumer->Read(0, got.data(), 100);
        return n == 100 ? got : "<read failed: " + std::to_string(consumer->lastError) + ">";
    });
    ASSERT_EQ(producer->Write(kStreamCurrent, data.data() + 40, 30), 30u);
    ASSERT_EQ(producer->Write(kStreamCurrent, data.data() + 70, 30), 30u);
    ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(reader.get(), data);
    EXPECT_EQ(consumer->lastError, STREAM_OK);
    producer->Close();
    EXPECT_EQ(producer->GetAvailable(), 100u);
}

// The read that would have to wait hands out none of the 40 bytes present. The failure does not
// last: a read that fits the written part succeeds and sets lastError back to STREAM_OK.
TEST_F(SyncTempStreamTest, ANonBlockingConsumerFailsAtOnceWithNoDataYet)
{
    MakeProducer(100);
    ASSERT_EQ(producer->Write(kStreamCurrent, Numbered(40).data(), 40), 40u);
    auto consumer = Consumer(true);
    char buffer[100];
    EXPECT_EQ(consumer->Read(0, buffer, 100), kStreamNoCount);
    EXPECT_EQ(consumer->lastError, STREAM_NO_DATA_YET);
    EXPECT_EQ(consumer->Read(0, buffer, 40), 40u);
    EXPECT_EQ(consumer->lastError, STREAM_OK);
}

// Only 60 of the announced 100 bytes arrive, so the read of 100 can never be met and has to end
// with an error. Whether the reader starts before or after the close, the result must be the same.
TEST_F(SyncTempStreamTest, AProducerThatClosesEarlyFailsItsConsumers)
{
    MakeProducer(100);
    auto consumer = Consumer();
    auto reader = std::async(std::launch::async, [&] {
        char buffer[100];
        uint32_t n = consumer->Read(0, buffer, 100);
        return std::make_pair(n, consumer->lastError);
    });
    ASSERT_EQ(producer->Write(kStreamCurrent, Numbered(60).data(), 60), 60u);
    producer->Close();
    ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
    auto [n, error] = reader.get();
    EXPECT_EQ(n, kStreamNoCount);
    EXPECT_EQ(error, STREAM_PRODUCER_GONE);
    EXPECT_EQ(producer->GetAvailable(), kStreamNoPosition);
}

TEST_F(SyncTempStreamTest, EveryWaitingConsumerWakes)
{
    std::string data = Numbered(3000);
    MakeProducer(3000);
    std::vector<std::unique_ptr<CSynchronizedTempStream>> consumers;
    for (int i = 0; i < 4; ++i)
        consumers.push_back(Consumer());
    // Declared after the consumers and so destroyed before them: a future from std::async waits
    // for its thread, which keeps each consumer alive while its thread uses it.
    std::vector<std::future<std::string>> readers;
    for (auto& consumer : consumers) {
        CSynchronizedTempStream* c = consumer.get();
        readers.push_back(std::async(std::launch::async, [c] {
            std::string got(3000, '\0');
            return c->Read(0, got.data(), 3000) == 3000 ? got : "<failed " + std::to_string(c->lastError) + ">";
        }));
    }
    // One write that covers every read: a single wake-up for all of them.
    ASSERT_EQ(producer->Write(kStreamCurrent, data.data(), 3000), 3000u);
    for (auto& reader : readers) {
        ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
        EXPECT_EQ(reader.get(), data);
    }
}

// No total is announced, so the end is the 3 bytes of the handover and the read of 10 returns 3
// without waiting. Once the producer is destroyed, even a read of those same 3 bytes fails.
TEST_F(SyncTempStreamTest, ADestroyedProducerWakesItsConsumersWithProducerGone)
{
    MakeProducer(0, "abc");
    auto consumer = Consumer();
    auto reader = std::async(std::launch::async, [&] {
        char buffer[10];
        uint32_t n = consumer->Read(0, buffer, 10);
        // The length known at the handover: 3 bytes, already there.
        return std::make_pair(n, std::string(buffer, n == kStreamNoCount ? 0 : n));
    });
    ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(reader.get().second, "abc");

    producer.reset();
    char buffer[3];
    EXPECT_EQ(consumer->Read(0, buffer, 3), kStreamNoCount);
    EXPECT_EQ(consumer->lastError, STREAM_PRODUCER_GONE);
}

// Nothing was written and the test does not call Close, so destroying the producer has to release
// the waiting read by itself.
TEST_F(SyncTempStreamTest, ConsumersWaitingWhenTheProducerIsDestroyedWake)
{
    MakeProducer(100);
    auto consumer = Consumer();
    auto reader = std::async(std::launch::async, [&] {
        char buffer[100];
        consumer->Read(0, buffer, 100);
        return consumer->lastError;
    });
    producer.reset();
    ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(reader.get(), STREAM_PRODUCER_GONE);
}

// The total is 1048576 + 100000 = 1148576 bytes. Announcing it brings the memory part to full size
// and names the spill file before a byte is written, with the position still at 0. Consumers need
// that name from the handover for the bytes beyond the threshold.
TEST_F(SyncTempStreamTest, AnExpectedTotalBeyondTheThresholdSizesMemoryAndNamesTheSpillFile)
{
    uint64_t total = kTempStreamThreshold + 100000;
    MakeProducer(total);
    EXPECT_FALSE(handoverName.empty());
    EXPECT_EQ(producer->MemorySize(), kTempStreamThreshold);
    EXPECT_EQ(producer->LSeek(0, 1), 0u);
    StreamSyncRecord record;
    std::string raw = Record(Attrs(handover), STREAM_ATTR_SYNC);
    ASSERT_EQ(raw.size(), sizeof record);
    memcpy(&record, raw.data(), sizeof record);
    EXPECT_EQ(record.expectedTotal, total);

    std::string data = Numbered(total);
    auto consumer = Consumer();
    EXPECT_EQ(consumer->Threshold(), kTempStreamThreshold);
    EXPECT_EQ(consumer->GetLength(), total);
    // A full read of 65536 spans at least two writes of 50000. The 18th and last asks for 65536
    // with 34464 left and must be cut at the total, or it would wait for bytes that never come.
    auto reader = std::async(std::launch::async, [&] {
        std::string got(total, '\0');
        uint64_t at = 0;
        while (at < total) {
            uint32_t n = consumer->Read(kStreamCurrent, got.data() + at, 65536);
            // Zero counts as failure too; without that the loop would never end.
            if (n == kStreamNoCount || n == 0)
                return "<failed " + std::to_string(consumer->lastError) + ">";
            at += n;
        }
        return got;
    });
    // The write at 1000000 straddles the threshold: 48576 bytes go to memory and 1424 to the spill
    // file.
    for (uint64_t at = 0; at < total; at += 50000) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(50000, total - at));
        ASSERT_EQ(producer->Write(kStreamCurrent, data.data() + at, n), n);
    }
    ASSERT_EQ(reader.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(reader.get(), data);
}

// The record carries raw addresses, so Create has to check them before use. A null is refused, and
// so is a readable variable that is not the counter of the given event. The record may end before
// the expected total, but not one byte sooner.
TEST_F(SyncTempStreamTest, MalformedSyncRecordsAreRefused)
{
    MakeProducer(10);
    StreamSyncRecord good;
    memcpy(&good, Record(Attrs(handover), STREAM_ATTR_SYNC).data(), sizeof good);
    std::string whole(reinterpret_cast<const char*>(&good), sizeof good);
    StreamSyncRecord noCounter = good;
    noCounter.counter = nullptr;
    StreamSyncRecord noEvent = good;
    noEvent.event = nullptr;
    uint64_t stray = 0;
    StreamSyncRecord foreignCounter = good;
    foreignCounter.counter = &stray;
    struct Case
    {
        const char* what;
        std::string raw;
        uint32_t result;
    } cases[] = {
        {"too short", whole.substr(0, kSyncRecordMinSize - 1), STREAM_BAD_ARGUMENT},
        {"no counter", std::string(reinterpret_cast<const char*>(&noCounter), sizeof noCounter), STREAM_BAD_ARGUMENT},
        {"no event", std::string(reinterpret_cast<const char*>(&noEvent), sizeof noEvent), STREAM_BAD_ARGUMENT},
        {"counter of another event", std::string(reinterpret_cast<const char*>(&foreignCounter), sizeof good),
         STREAM_BAD_ARGUMENT},
        {"without the expected total", whole.substr(0, kSyncRecordMinSize), STREAM_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> list = AttrList({{STREAM_ATTR_SYNC, c.raw}});
        CSynchronizedTempStream consumer(true);
        EXPECT_EQ(consumer.Create(nullptr, Attrs(list), STREAM_MODE_READ, nullptr), c.result);
    }
    // Seven bytes where the total needs eight: the list is refused, not skipped.
    std::vector<uint8_t> list = RawList({{RAW_ATTR_EXPECTED_TOTAL, "1234567"}});
    EXPECT_EQ(producer->SetInfo(Raw(list), static_cast<uint32_t>(list.size())), STREAM_BAD_ARGUMENT);
}

TEST_F(SyncTempStreamTest, WithoutSynchronisationReadsDoNotWait)
{
    CSynchronizedTempStream stream(false);
    ASSERT_EQ(stream.Create(nullptr, nullptr, STREAM_MODE_READ | STREAM_MODE_WRITE, nullptr), STREAM_OK);
    EXPECT_FALSE(stream.Synchronised());
    ASSERT_EQ(stream.Write(kStreamCurrent, "abc", 3), 3u);
    // The read names position 0 because the write left the current position at 3.
    char buffer[3];
    EXPECT_EQ(stream.Read(0, buffer, 3), 3u);
}

} // namespace
