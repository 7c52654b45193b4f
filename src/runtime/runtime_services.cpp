/*
 * Converts the update-server type between its setting word, its enum value and a separate numeric
 * code, and trims text at a line break.
 */
#include "runtime/runtime_services.h"

#include "runtime/event_log.h"

#include <cstring>

namespace {

constexpr qal_resid_t kIdBadParameter = 0x1510007f;

} // namespace

uint32_t UpdateServerTypeParse(const char* text)
{
    if (text == nullptr || std::strcmp(text, "normal") == 0)
        return kUpdateServerNormal;
    // Both spellings are accepted, but UpdateServerTypeName gives back only the first, so
    // "prereleased" comes back as "prerelease".
    if (std::strcmp(text, "prerelease") == 0 || std::strcmp(text, "prereleased") == 0)
        return kUpdateServerPrerelease;
    if (std::strcmp(text, "delayed") == 0 || std::strcmp(text, "delay") == 0)
        return kUpdateServerDelayed;
    EventLogArgNull none;
    EventLogResource(kSinksEvent, kLogError, kIdBadParameter, EventLogArg("Param", "av_update_server_type"),
                     none, none, none, none, none, none);
    return kUpdateServerNormal;
}

const char* UpdateServerTypeName(uint32_t type)
{
    switch (type) {
    case kUpdateServerPrerelease:
        return "prerelease";
    case kUpdateServerNormal:
        return "normal";
    case kUpdateServerDelayed:
        return "delayed";
    default:
        return nullptr;
    }
}

// A cast will not do here: normal is 1 in the enum but 0 as a code, and prerelease is the reverse;
// only delayed is 2 in both.
uint32_t UpdateServerTypeEncode(uint32_t type)
{
    switch (type) {
    case kUpdateServerNormal:
        return 0;
    case kUpdateServerDelayed:
        return 2;
    default:
        return 1;
    }
}

uint32_t UpdateServerTypeDecode(uint32_t code)
{
    switch (code) {
    case 0:
        return kUpdateServerNormal;
    case 2:
        return kUpdateServerDelayed;
    default:
        return kUpdateServerPrerelease;
    }
}

char* TruncateAtLineEnd(char* text)
{
    // Without a line end strcspn gives the text's length, so the write lands on the existing
    // terminator.
    text[std::strcspn(text, "\r\n")] = 0;
    return text;
}
