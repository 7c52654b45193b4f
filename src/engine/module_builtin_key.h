// The one key that production module files are signed with, and the user
// ID the signature's certified key must carry.
#pragma once

#include "crypto/pgp_packets.h"

extern const char kModuleSignerUserId[32];
// The built-in key alone.
const PgpKeyList* ModuleBuiltinKeyList();
