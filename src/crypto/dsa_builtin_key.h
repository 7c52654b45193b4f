// The public DSA key that install media are signed with.
#pragma once

#include "crypto/dsa_catalogue.h"

extern const PgpDsaKeyBytes kPgpDsaBuiltinKey;
