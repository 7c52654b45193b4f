// The updater's settings store "data.txt": a sorted set of typed name/value
// entries of the data directory's file, read whole at open and written back
// whole at save. One store per operation: open, get or set a few entries,
// save. Every call accepts a NULL store (false or nothing).
#pragma once

#include <cstdint>

struct Btree;

struct UpdaterSettings
{
    char* path;     // "<directory>/data.txt", owned
    Btree* entries; // Variable records by name (byte order), owned
};

// NULL for an empty directory, an unreadable existing file or no memory; an
// absent file gives an empty store.
UpdaterSettings* UpdaterSettingsOpen(const char* directory);
// Replaces the file (making its folder) with every entry that has a value,
// then frees the store. A failed write keeps the old file. Empty texts are
// not written, so they read back as absent.
void UpdaterSettingsSave(UpdaterSettings* store);
// An integer entry with a value (a 64-bit one saturated to 32 bits).
bool UpdaterSettingsGetInt(UpdaterSettings* store, const char* name, uint32_t* out);
// A string (or a boolean, as "yes"/"no") entry with a value, cut to size - 1.
bool UpdaterSettingsGetString(UpdaterSettings* store, const char* name, char* buffer, uint32_t size);
bool UpdaterSettingsSetInt(UpdaterSettings* store, const char* name, int32_t value);
// Types the value as the file reader would ("1033" an integer, "no" a
// boolean, quotes removed); an empty value is an empty string. False when it
// does not parse, holds a line break or memory runs out.
bool UpdaterSettingsSetString(UpdaterSettings* store, const char* name, const char* value);
// Keeps the text byte for byte as a string (written quoted when its bare
// form would read back otherwise); false for a line break or no memory.
bool UpdaterSettingsSetText(UpdaterSettings* store, const char* name, const char* text);
// Drops the entry's value, so the next save leaves it out; true.
bool UpdaterSettingsRemove(UpdaterSettings* store, const char* name);
