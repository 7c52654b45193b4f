// Authorization Services stand-in. As root the administrator right is granted
// and tools run directly; otherwise the right is asked for once, as pkexec
// (where a polkit agent can ask) starts one privileged runner that then runs
// every tool of the authorization.
// Statuses keep the platform's values. A tool runs with its standard output
// on a pipe (the stream handed back), working folder "/" and standard input
// /dev/null. Ended tools are collected by later calls and by
// AuthorizationFree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

typedef int32_t OSStatus;
typedef uint32_t AuthorizationFlags;

enum : OSStatus
{
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidRef = -60002,
    errAuthorizationInvalidPointer = -60004,
    errAuthorizationDenied = -60005,
    errAuthorizationCanceled = -60006,
    errAuthorizationInteractionNotAllowed = -60007,
    errAuthorizationInternal = -60008,
    errAuthorizationToolExecuteFailure = -60031,
};

enum : AuthorizationFlags
{
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1 << 0,
    kAuthorizationFlagExtendRights = 1 << 1,
    kAuthorizationFlagPartialRights = 1 << 2,
    kAuthorizationFlagDestroyRights = 1 << 3,
    kAuthorizationFlagPreAuthorize = 1 << 4,
};

inline constexpr const char* kAuthorizationRightExecute = "system.privilege.admin";

struct AuthorizationItem
{
    const char* name;
    size_t valueLength;
    void* value;
    uint32_t flags;
};

struct AuthorizationItemSet
{
    uint32_t count;
    AuthorizationItem* items;
};
typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

struct AuthorizationOpaqueRef;
typedef AuthorizationOpaqueRef* AuthorizationRef;

// rights, when given, are copied as by AuthorizationCopyRights.
OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);
// Only kAuthorizationRightExecute is known; other rights are denied. The
// authorized rights are never handed back (authorizedRights must be NULL).
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                                 AuthorizationItemSet** authorizedRights);
// Needs the granted right. *communicationsPipe (when given) receives the read
// side of the tool's standard output; errAuthorizationToolExecuteFailure when
// the tool cannot be started.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe);

// How the right is obtained: the status, and in *launcher the program that
// starts the privileged runner and asks the user as it does (empty: tools run
// directly). The default grants as root and otherwise names pkexec; tests
// replace it.
using AuthorizationObtainFn = OSStatus (*)(AuthorizationFlags flags, std::string* launcher);
extern AuthorizationObtainFn AuthorizationObtainHook;
OSStatus AuthorizationObtainAdmin(AuthorizationFlags flags, std::string* launcher);
