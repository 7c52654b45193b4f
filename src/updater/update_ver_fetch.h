// Fetching the update catalogue into the context's "upd.ver": the server
// (the profile's explicit one, or the weighted default servers with the
// fail-safe server last), the per-server cached copy behind conditional
// requests, RAR unpacking, the catalogue's own redirect, the re-fetch when
// the server used is not among the catalogue's servers, and the bookkeeping
// of a good fetch (server base, program-component catalogue location,
// stored default servers, "lastupd.ver"). Results are updater result codes;
// the context's lock is the caller's.
#pragma once

#include <cstdint>

struct UpdaterContext;

class UpdateVerFetcher
{
public:
    // Set once a fetch completed with all its bookkeeping.
    uint8_t fetched = 0;

    void Reset() { fetched = 0; }
};

// Where the last catalogue from server is kept:
// "<packages>/<scheme>_<host>/update.ver" ("file_<host>" for "//host"), a
// port after "_". False, with output empty, for a server of neither form or
// a name that does not fit.
bool ServerCacheFileName(const UpdaterContext* context, const char* server, char* output, uint32_t size);
// The file "COMPATLIST" names, extracted from "upd.ver" into the context's
// compatListPath; the path is cleared when there is none.
void ExtractCompatList(uint32_t spare, UpdaterContext* context);

