// The update groups the product belongs to, kept as the CRC-32 of each
// group name.
#pragma once

#include "base/carray.h"

#include <cstdint>

struct UpdateProfile;

// CRC values without duplicates.
class CGroupList : public CArrayNoThrow<uint32_t, uint32_t>
{
};

// CRC-32 (start value 0) of the text's bytes; all ones for NULL.
uint32_t GroupCrc(const char* text);
// Asks the profile's host (event 19) for its comma-separated group text and
// adds the CRC of every piece not yet present (an empty piece too, but not
// the nothing after a trailing comma). Without a callback nothing is added.
void GroupListFill(CGroupList* groups, const UpdateProfile* profile);
// Index of the name's CRC, or -1 (also for a NULL name).
int32_t GroupIndex(const CGroupList* groups, const char* name);
// Whether one of the comma-separated group names of text is in groups.
bool GroupTextAllowed(const char* text, const CGroupList* groups);
// Index of the CRC value, or -1.
int32_t GroupValueIndex(const CGroupList* groups, uint32_t value);
