// Identity Services of the stand-in: queries for users and groups by POSIX
// id or by class, and group membership, answered from CurrentUserDatabase()
// when a query is executed. Linux groups do not nest, so a user's groups are
// its primary group and the groups that list it; every identity is visible,
// whatever the query flags.
#pragma once

#include "mac/cf_array.h"
#include "mac/cf_error.h"

#include <sys/types.h>

typedef CFIndex CSIdentityClass;
enum : CSIdentityClass
{
    kCSIdentityClassUser = 1,
    kCSIdentityClassGroup = 2,
};

typedef CFOptionFlags CSIdentityQueryFlags;
enum : CSIdentityQueryFlags
{
    kCSIdentityQueryGenerateUpdateEvents = 1,
    kCSIdentityQueryIncludeHiddenIdentities = 2,
};

struct CSIdentityAuthorityImpl;
typedef const CSIdentityAuthorityImpl* CSIdentityAuthorityRef;

struct CSIdentityImpl;
typedef const CSIdentityImpl* CSIdentityRef;

struct CSIdentityQueryImpl;
typedef CSIdentityQueryImpl* CSIdentityQueryRef;

// The one authority: the machine's own databases. Not to be released.
CSIdentityAuthorityRef CSGetDefaultIdentityAuthority(void);

// NULL for an unknown class.
CSIdentityQueryRef CSIdentityQueryCreate(CFAllocatorRef alloc, CSIdentityClass identityClass,
                                         CSIdentityAuthorityRef authority);
CSIdentityQueryRef CSIdentityQueryCreateForPosixID(CFAllocatorRef alloc, id_t posixID,
                                                   CSIdentityClass identityClass,
                                                   CSIdentityAuthorityRef authority);
// false when the database cannot be read; *error (when error is not NULL)
// then receives a new error holding the errno, which the caller releases.
// An id that no identity has is not an error: the results are empty.
Boolean CSIdentityQueryExecute(CSIdentityQueryRef query, CSIdentityQueryFlags flags, CFErrorRef* error);
// A new array of the identities found by the last execution (empty before
// one); the caller releases it.
CFArrayRef CSIdentityQueryCopyResults(CSIdentityQueryRef query);

CSIdentityClass CSIdentityGetClass(CSIdentityRef identity);
id_t CSIdentityGetPosixID(CSIdentityRef identity);
// Whether a user identity belongs to a group identity; false for anything
// else, and when the user's groups cannot be read.
Boolean CSIdentityIsMemberOfGroup(CSIdentityRef identity, CSIdentityRef group);
