// An event log that keeps every event with its parameter text, for tests of
// code that reports through EventLogInstance; installed while it lives.
#pragma once

#include "platform/event_log_args.h"
#include "platform/event_record.h"

#include <mutex>
#include <string>
#include <vector>

struct RecordedEvent
{
    uint32_t severity;
    qal_resid_t id;
    std::string params;
};

class RecordingEventLog : public EventLogBase
{
public:
    RecordingEventLog() { EventLogInstance = this; }
    ~RecordingEventLog() override { EventLogInstance = nullptr; }

    void Log(uint32_t severity, qal_resid_t id, const EventLogArgBase& a1, const EventLogArgBase& a2,
             const EventLogArgBase& a3, const EventLogArgBase& a4, const EventLogArgBase& a5,
             const EventLogArgBase& a6, const EventLogArgBase& a7) override
    {
        CMacroUtils::CCreateMacroStr macro;
        for (const EventLogArgBase* arg : {&a1, &a2, &a3, &a4, &a5, &a6, &a7})
            arg->AddToCMacro(macro);
        const char* text = macro.GetText();
        std::lock_guard<std::mutex> hold(mutex_);
        events.push_back({severity, id, text != nullptr ? text : ""});
    }

    std::vector<RecordedEvent> events;

private:
    std::mutex mutex_;
};
