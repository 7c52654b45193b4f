// Result codes of the updater. Every updater operation answers a u32, 0 for
// success; the upper hexadecimal digit groups them (0x1xxx local files and
// data, 0x2xxx network, 0x3xxx context, memory and mirror, 0x5xxx
// installation and server groups, 0x7xxx suspension). The updater has no
// texts for them: the host maps them. None of the operations throws or logs.
#pragma once

#include <cstdint>

enum UpdaterResult : uint32_t
{
    kUpdOk = 0,
    kUpdBufferTooSmall = 2,
    kUpdNoComponentInstaller = 3,
    kUpdRunInProgress = 0x1001,
    kUpdNoTempName = 0x1002,
    kUpdCatalogueUnpackFailed = 0x1004,
    kUpdCannotOpen = 0x1011,
    kUpdNotPackage = 0x1012, // also: no program-component catalogue named
    kUpdReadFailed = 0x1013,
    kUpdSizeUnknown = 0x1014,
    kUpdNoUnpackName = 0x1015,
    kUpdCannotCreate = 0x1016,
    kUpdWriteFailed = 0x1017,
    kUpdPackageCheckFailed = 0x1018,
    kUpdBadBase64 = 0x1019,
    kUpdStagingFailed = 0x101A,
    kUpdSignatureFailed = 0x1101,
    kUpdNoBasePackage = 0x1102,
    kUpdNothingCompatible = 0x1105,
    kUpdStagedIncomplete = 0x1106,
    kUpdUnknownRequest = 0x1202,
    kUpdUnknownUrl = 0x1203,
    kUpdClientError = 0x1204,
    kUpdCustomServerForbidden = 0x1206,
    kUpdInvalidArgument = 0x1301,
    kUpdAuthRequired = 0x2001,
    kUpdProxyAuthRequired = 0x2002,
    kUpdForbidden = 0x2003,
    kUpdAuthFailedCustom = 0x2004,
    kUpdConnectFailed = 0x2101,
    kUpdNoStatusLine = 0x2102,
    kUpdNotFound = 0x2103,
    kUpdServerError = 0x2104,
    kUpdConnectionEnded = 0x2105,
    kUpdInstallCancelled = 0x2105, // cancelled during installation
    kUpdRedirect = 0x2106,
    kUpdCancelled = 0x2107,
    kUpdNotModified = 0x2108,
    kUpdTlsNotInitialised = 0x2110,
    kUpdTlsFailed = 0x2111,
    kUpdNoCatalogueHash = 0x2202,
    kUpdNoSizePointer = 0x2301,
    kUpdListBufferTooSmall = 0x2302,
    kUpdNoContext = 0x3001,
    kUpdOutOfMemory = 0x3101,
    kUpdResolveFailed = 0x3103,
    kUpdStateUnreadable = 0x3104,
    kUpdStateUnsaved = 0x3105,
    kUpdNoMirrorSettings = 0x3303,
    kUpdNoProfile = 0x3304,
    kUpdMirrorEmpty = 0x3401,
    kUpdMirrorCopyFailed = 0x3403,
    kUpdMirrorAwaitsAgreement = 0x3404,
    kUpdMirrorCoreMissing = 0x3405,
    kUpdNoNewerComponent = 0x3FFF,
    kUpdPatchFailed = 0x4001,
    kUpdNotInstallable = 0x5002,
    kUpdNothingToInstall = 0x5003,
    kUpdGroupSwitchFailed = 0x5006,
    kUpdNothingToSwitch = 0x5007,
    kUpdComponentUnavailable = 0x5009,
    kUpdSuspended = 0x7000,
    kUpdNoSnapshot = 0x7001,
    kUpdAlreadySuspended = 0x7002, // only the re-enable time was changed
};
