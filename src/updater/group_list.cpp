/*
 * Reduces comma-separated group names to CRC-32 values and compares only those values afterwards.
 * GroupListFill takes the host's text from the callback and adds each piece once; GroupTextAllowed
 * cuts its own text at the same commas and looks each piece up until one matches. Both hash
 * through PieceCrc, so a match needs the same bytes, with case and spaces counting.
 */
#include "updater/group_list.h"

#include "base/crc32.h"
#include "updater/update_profile.h"
#include "updater/updater_events.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t kGroupTextSize = 512;

uint32_t PieceCrc(const char* text, size_t length)
{
    return Crc32(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length), 0);
}

void AddOnce(CGroupList* groups, uint32_t crc)
{
    if (GroupValueIndex(groups, crc) < 0)
        groups->Add(crc);
}

} // namespace

uint32_t GroupCrc(const char* text)
{
    return text != nullptr ? PieceCrc(text, strlen(text)) : 0xFFFFFFFFu;
}

void GroupListFill(CGroupList* groups, const UpdateProfile* profile)
{
    if (groups == nullptr || profile == nullptr || profile->callback == nullptr)
        return;
    // One byte past the host's buffer stays zero, so the text always ends.
    char text[kGroupTextSize + 1] = {};
    profile->callback(kUpdEventGroupList, text, profile->callbackArgument);
    const char* piece = text;
    // The text "a,b,a," adds a and b: the second a is present already, and the zero after the last
    // comma ends the loop.
    for (;;) {
        const char* comma = strchr(piece, ',');
        if (comma == nullptr) {
            if (*piece != 0)
                AddOnce(groups, PieceCrc(piece, strlen(piece)));
            return;
        }
        AddOnce(groups, PieceCrc(piece, static_cast<size_t>(comma - piece)));
        piece = comma + 1;
    }
}

int32_t GroupIndex(const CGroupList* groups, const char* name)
{
    if (name == nullptr)
        return -1;
    return GroupValueIndex(groups, GroupCrc(name));
}

int32_t GroupValueIndex(const CGroupList* groups, uint32_t value)
{
    for (long i = 0; groups != nullptr && i < groups->GetSize(); ++i)
        if (groups->ElementAt(i) == value)
            return static_cast<int32_t>(i);
    return -1;
}

bool GroupTextAllowed(const char* text, const CGroupList* groups)
{
    if (text == nullptr || groups == nullptr)
        return false;
    const char* piece = text;
    // Here the piece after a last comma is looked up too, as an empty one, and so is an empty
    // text.
    for (;;) {
        const char* comma = strchr(piece, ',');
        size_t length = comma != nullptr ? static_cast<size_t>(comma - piece) : strlen(piece);
        if (GroupValueIndex(groups, PieceCrc(piece, length)) >= 0)
            return true;
        if (comma == nullptr)
            return false;
        piece = comma + 1;
    }
}
