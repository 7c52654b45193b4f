// The update profile's host callback: its event kinds and the records each
// sender builds on its stack. Shared with the engine host's update API, which
// implements the callback. Pointers in the records have the build's width.
#pragma once

#include <cstddef>
#include <cstdint>

// (event, record, callbackArgument) -> the host's answer.
using UpdaterHostCallback = uint32_t (*)(uint32_t event, void* record, void* argument);

enum UpdaterEvent : uint32_t
{
    kUpdEventProgress = 1,          // UpdProgressRecord; answer: a number
    kUpdEventTotal = 2,             // UpdTotalRecord
    kUpdEventStep = 3,              // UpdStepRecord
    kUpdEventStage = 6,             // UpdValueRecord {stage}
    kUpdEventValue = 7,             // UpdValueRecord {value}; the run failed: {0}
    kUpdEventComponents = 10,       // UpdComponentsRecord
    kUpdEventUserAgent = 15,        // UpdUserAgentRecord
    kUpdEventGroupList = 19,        // char[512]
    kUpdEventDownloadSize = 20,     // UpdSizeRecord; non-zero allows the download
    kUpdEventConnection = 23,       // UpdConnectionRecord; non-zero vetoes it
    kUpdEventCustomServer = 25,     // no record; non-zero forbids custom servers
    kUpdEventDownloadLoop = 32,     // download-loop record
    kUpdEventComponentMode = 34,    // no record; 1 or 2 selects component handling
    kUpdEventComponentUpgrade = 35, // UpdUpgradeRecord
    kUpdEventComponentPolicy = 36,  // UpdPolicyRecord
};

struct UpdProgressRecord
{
    uint32_t words[6];
    uint32_t progressWord1;
    uint32_t progressWord2;
};
static_assert(sizeof(UpdProgressRecord) == 32);

struct UpdTotalRecord
{
    uint32_t a;
    uint32_t b;
    uint32_t progressId;
};
static_assert(sizeof(UpdTotalRecord) == 12);

struct UpdStepRecord
{
    uint32_t a;
    uint32_t bytes;
    uint32_t total;
    char name[1024];
    uint32_t progressId;
};
static_assert(sizeof(UpdStepRecord) == 1040);

struct UpdValueRecord
{
    uint32_t value;
};

// Component report handed to the host with event 10.
constexpr uint32_t kUpdComponentReportSize = 1792;
struct UpdComponentReport
{
    uint32_t headerSize; // 16
    uint32_t totalSize;  // 16 + text length + 1
    uint32_t sizeSum;
    uint32_t count;
    char text[kUpdComponentReportSize - 16];
};
static_assert(sizeof(UpdComponentReport) == kUpdComponentReportSize);

struct UpdComponentsRecord
{
    UpdComponentReport* report;
    uint32_t answer; // the host sets it to take the components
};

struct UpdUserAgentRecord
{
    char userAgent[512];
    uint8_t mirror;
};

struct UpdSizeRecord
{
    uint32_t size;
    uint32_t progressWord1;
    uint32_t progressWord2;
};
static_assert(sizeof(UpdSizeRecord) == 12);

// The connection check's address list: count, then count entries of 24
// bytes; the family codes are the record's, whatever the system's own are.
enum : uint32_t
{
    kUpdAddressIPv4 = 2,
    kUpdAddressIPv6 = 30,
};
struct UpdAddressEntry
{
    uint32_t family;
    uint32_t length; // 4 or 16
    uint8_t address[16];
};
static_assert(sizeof(UpdAddressEntry) == 24);
struct UpdAddressList
{
    uint32_t count;
};
inline UpdAddressEntry* UpdAddressEntries(UpdAddressList* list)
{
    return reinterpret_cast<UpdAddressEntry*>(reinterpret_cast<uint8_t*>(list) + sizeof(UpdAddressList));
}

struct UpdConnectionRecord
{
    UpdAddressList* addresses; // NULL when the host does not resolve
    char url[1024];
};

struct UpdUpgradeRecord
{
    uint32_t recordSize; // 300
    uint32_t kind;
    uint32_t major;
    char version[32];
    uint8_t rest[300 - 44];
};
static_assert(sizeof(UpdUpgradeRecord) == 300);

struct UpdPolicyRecord
{
    uint32_t recordSize; // 12
    uint32_t a;
    uint32_t b;
};
static_assert(sizeof(UpdPolicyRecord) == 12);
