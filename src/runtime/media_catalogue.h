// The check that a folder holds an intact installation medium: its signed
// "media.catalogue" lists files of the folder, one "name:digest" line each
// (digest: Base64 of the file's SHA-512), and the check passes only when the
// signature holds and every listed file matches.
#pragma once

#include <cstdint>

#include "crypto/dsa_catalogue.h"

// 1 when the catalogue of directory is validly signed with the built-in key
// and every file it lists matches, else 0.
uint32_t MediaCatalogueCheck(const char* directory);
// The same check against the given key.
uint32_t MediaCatalogueCheckWithKey(const char* directory, const PgpDsaKeyBytes* key);
