// URL resolution against the update server. Both calls accept "\" for "/".
#pragma once

#include <cstdint>

// Makes url a directory URL (a trailing "/" within size) and hands out its
// host part in hostOut (size bytes too) when given: scheme and host, or for
// a local URL ("FILE:" or "//") also the share or first folder.
void UrlSplitBase(char* url, uint32_t size, char* hostOut);
// An absolute path (holding ":" or beginning "//") stays; one beginning "/"
// gets hostBase in front (stays without one); any other gets base in front.
// Cut to size.
void UrlMakeAbsolute(char* path, uint32_t size, const char* base, const char* hostBase);
// location's folder: "\" as "/", cut after its last "/" (all of it without
// one).
void UrlFolderOf(const char* location, char* out, uint32_t size);
// path made absolute against base normalised as a directory URL, with its
// host part for a path beginning "/".
void UrlResolveAgainst(char* path, uint32_t size, const char* base);
