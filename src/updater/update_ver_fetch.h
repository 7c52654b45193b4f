// Fetching the update catalogue into the context's "upd.ver": the server
// (the profile's explicit one, or the weighted default servers with the
// fail-safe server last), the per-server cached copy behind conditional
// requests, RAR unpacking, the catalogue's own redirect, the re-fetch when
// the server used is not among the catalogue's servers, and the bookkeeping
// of a good fetch (server base, program-component catalogue location,
// stored default servers, "lastupd.ver"). Results are updater result codes;
// the context's lock is the caller's, but for UpdaterCheckUpdateVer.
#pragma once

#include "updater/update_profile.h"

#include <cstdint>

struct UpdaterContext;

class UpdateVerFetcher
{
public:
    // Set once a fetch completed with all its bookkeeping.
    uint8_t fetched = 0;

    void Reset() { fetched = 0; }
};

// The full fetch with bookkeeping (spare is ignored); the result is also the
// context's lastResult.
uint32_t UpdateVerFetch(UpdateVerFetcher* fetcher, UpdaterContext* context, uint32_t spare,
                        uint32_t storeServers);
// One download into "upd.ver"; server NULL takes the profile's. conditional
// allows a conditional request and takes the cached copy on "not modified".
uint32_t FetchUpdateVer(UpdateVerFetcher* fetcher, UpdaterContext* context, const char* server,
                        uint32_t conditional);
// The catalogue's "VER" redirect: an explicit server, or "auto" for its own
// server list.
uint32_t FollowVerRedirect(UpdateVerFetcher* fetcher, UpdaterContext* context);
// Every link record of the update list replaced by the records of the
// catalogue it names; the four lists' files resolved
// against that catalogue's folder. A download or unpack failure ends it
// without error; cancelled: kUpdCancelled.
uint32_t FetchLinkedCatalogues(UpdateVerFetcher* fetcher, UpdaterContext* context);
// "updpcu.ver" from the location the catalogue named (fetching the catalogue
// first when none is known).
uint32_t FetchPcuUpdateVer(UpdateVerFetcher* fetcher, UpdaterContext* context);
// Where the last catalogue from server is kept:
// "<packages>/<scheme>_<host>/update.ver" ("file_<host>" for "//host"), a
// port after "_". False, with output empty, for a server of neither form or
// a name that does not fit.
bool ServerCacheFileName(const UpdaterContext* context, const char* server, char* output, uint32_t size);
// The file "COMPATLIST" names, extracted from "upd.ver" into the context's
// compatListPath; the path is cleared when there is none.
void ExtractCompatList(uint32_t spare, UpdaterContext* context);

// The catalogue check: while a run is in progress the last fetch's result;
// otherwise a fetch with profile made current for the call.
uint32_t UpdaterCheckUpdateVer(UpdaterContext* context, UpdateProfile* profile);
