// Every host callback id with its number of argument words. SERVED rows name
// their handler, whose signature must take exactly that many words;
// UNSUPPORTED rows answer 7000; LATER rows belong to services not built yet
// and answer 7000 until they are. Every row reads its words.
#pragma once

// Lists the host callbacks as rows that the user expands by passing three macros, one per kind of
// row. A SERVED row hands over id, word count and handler name, so the first gives 1, 3 and
// RuntimePageAlloc; an UNSUPPORTED row has no handler. Nothing separates the rows, so the passed
// macros must supply any comma or semicolon themselves. Ids ascend with gaps, so they cannot serve
// as array indexes directly, and counts run from 0 to 11. No row uses LATER at present, yet the
// argument must still be passed. Every row but the last needs its trailing backslash.
#define HOST_CALLBACK_TABLE(SERVED, UNSUPPORTED, LATER)                                                      \
    SERVED(1, 3, RuntimePageAlloc)                                                                           \
    SERVED(2, 1, RuntimePageFree)                                                                            \
    SERVED(3, 6, RuntimeFileOpen)                                                                            \
    SERVED(4, 6, RuntimeFileRead)                                                                            \
    SERVED(5, 6, RuntimeFileWrite)                                                                           \
    SERVED(6, 5, RuntimeFileSeek)                                                                            \
    SERVED(7, 1, RuntimeFileClose)                                                                           \
    SERVED(8, 2, RuntimeFileSize)                                                                            \
    SERVED(9, 2, RuntimeFileRemove)                                                                          \
    SERVED(10, 3, RuntimeDirOpen)                                                                            \
    SERVED(11, 3, RuntimeDirNext)                                                                            \
    SERVED(12, 1, RuntimeDirClose)                                                                           \
    SERVED(13, 4, RuntimeImageReserve)                                                                       \
    SERVED(14, 2, RuntimeImageStart)                                                                         \
    SERVED(15, 1, RuntimeImageCommit)                                                                        \
    SERVED(16, 1, RuntimeImageRelease)                                                                       \
    SERVED(17, 5, RuntimeFileRename)                                                                         \
    SERVED(18, 4, RuntimeFileStat)                                                                           \
    SERVED(19, 1, RuntimeFileFlush)                                                                          \
    SERVED(20, 6, RuntimeFileLockRange)                                                                      \
    SERVED(21, 5, RuntimeFileUnlockRange)                                                                    \
    SERVED(22, 3, RuntimeFileTruncate)                                                                       \
    SERVED(23, 5, RuntimeTempFileOpen)                                                                       \
    SERVED(100, 2, RuntimeMemAlloc)                                                                          \
    SERVED(101, 1, RuntimeMemFree)                                                                           \
    SERVED(102, 3, RuntimeMemRealloc)                                                                        \
    SERVED(150, 3, HostTranslator18001)                                                                      \
    SERVED(151, 3, HostTranslator18002)                                                                      \
    SERVED(200, 4, StreamCreateFromFile)                                                                     \
    SERVED(201, 1, StreamDestroy)                                                                            \
    SERVED(202, 2, StreamOpen)                                                                               \
    SERVED(203, 1, StreamClose)                                                                              \
    SERVED(204, 6, StreamRead)                                                                               \
    SERVED(205, 6, StreamWrite)                                                                              \
    SERVED(206, 5, StreamSeek)                                                                               \
    SERVED(207, 2, StreamGetLength)                                                                          \
    SERVED(208, 5, StreamGetNameAndAttrs)                                                                    \
    SERVED(209, 1, StreamExist)                                                                              \
    SERVED(210, 3, StreamCopyTo)                                                                             \
    SERVED(211, 2, StreamDelete)                                                                             \
    SERVED(212, 4, StreamRename)                                                                             \
    SERVED(215, 4, StreamCreateFromDisk)                                                                     \
    SERVED(216, 3, StreamGetRawInfo)                                                                         \
    SERVED(217, 3, StreamSetRawInfo)                                                                         \
    SERVED(218, 2, StreamGetAttrs)                                                                           \
    SERVED(219, 2, StreamSetAttrs)                                                                           \
    SERVED(220, 2, StreamAddRef)                                                                             \
    SERVED(221, 2, StreamRelease)                                                                            \
    SERVED(222, 2, StreamGetLastError)                                                                       \
    SERVED(300, 1, RuntimeMakeDir)                                                                           \
    SERVED(301, 1, RuntimeRemoveDir)                                                                         \
    SERVED(350, 3, RuntimeThreadCreate)                                                                      \
    SERVED(351, 2, RuntimeThreadCreateDetached)                                                              \
    SERVED(352, 2, RuntimeThreadJoin)                                                                        \
    SERVED(353, 2, RuntimeThreadId)                                                                          \
    SERVED(500, 1, RuntimeDiskEnumBegin)                                                                     \
    SERVED(501, 2, RuntimeDiskEnumNext)                                                                      \
    SERVED(502, 1, RuntimeDiskEnumEnd)                                                                       \
    SERVED(503, 7, RuntimeDiskChsToLba)                                                                      \
    SERVED(504, 7, RuntimeDiskLbaToChs)                                                                      \
    SERVED(600, 6, RuntimeTextToU16)                                                                         \
    SERVED(601, 6, RuntimeU16ToText)                                                                         \
    SERVED(602, 3, RuntimeCharToLowerPadded)                                                                 \
    SERVED(603, 3, RuntimeCharToUpperPadded)                                                                 \
    SERVED(604, 2, RuntimeCharToLower)                                                                       \
    SERVED(605, 2, RuntimeCharToUpper)                                                                       \
    SERVED(606, 5, RuntimeTextNCaseCompare)                                                                  \
    SERVED(607, 4, RuntimeU16NCaseCompare)                                                                   \
    SERVED(700, 2, RuntimeDllLoad)                                                                           \
    SERVED(701, 1, RuntimeDllUnload)                                                                         \
    SERVED(702, 3, RuntimeDllSymbol)                                                                         \
    UNSUPPORTED(703, 2)                                                                                      \
    SERVED(801, 4, HostModuleEvent)                                                                          \
    SERVED(804, 5, HostAppCheckWithCoreValue)                                                                \
    SERVED(806, 4, HostModuleMessage)                                                                        \
    UNSUPPORTED(807, 7)                                                                                      \
    SERVED(808, 0, HostAppNotify)                                                                            \
    SERVED(809, 6, HostAppCheck)                                                                             \
    SERVED(1200, 3, RuntimeDbliteAcquire)                                                                    \
    SERVED(1201, 1, RuntimeDbliteRelease)                                                                    \
    SERVED(1700, 4, HostAppFunction1700)                                                                     \
    SERVED(1701, 2, HostAppFunction1701)                                                                     \
    SERVED(1702, 4, HostAppFunction1702)                                                                     \
    SERVED(1703, 3, HostAppFunction1703)                                                                     \
    SERVED(1704, 2, HostAppFunction1704)                                                                     \
    SERVED(1710, 7, HostAppFunction1710)                                                                     \
    SERVED(1722, 6, HostAppFunction1722)                                                                     \
    SERVED(1723, 3, HostAppFunction1723)                                                                     \
    SERVED(1724, 5, HostAppFunction1724)                                                                     \
    SERVED(1741, 6, HostAppFunction1741)                                                                     \
    SERVED(1742, 5, HostAppFunction1742)                                                                     \
    SERVED(1821, 6, HostCoreCall4089)                                                                        \
    SERVED(1822, 4, HostAppFunction1822)                                                                     \
    UNSUPPORTED(2000, 3)                                                                                     \
    SERVED(2001, 1, RuntimeTimeMs)                                                                           \
    SERVED(2002, 1, RuntimeTimeNow)                                                                          \
    SERVED(2003, 4, RuntimeTimeSplit)                                                                        \
    SERVED(2004, 4, HostReserved2004)                                                                        \
    UNSUPPORTED(2005, 3)                                                                                     \
    SERVED(2006, 2, HostSystemInfo)                                                                          \
    UNSUPPORTED(2008, 5)                                                                                     \
    SERVED(2010, 3, RuntimeTimeJoin)                                                                         \
    SERVED(2011, 3, HostDataDirectoryList)                                                                   \
    UNSUPPORTED(2012, 4)                                                                                     \
    SERVED(2013, 5, RuntimeDateText)                                                                         \
    SERVED(2014, 5, RuntimeTimeText)                                                                         \
    SERVED(2017, 3, RuntimePrintToLog)                                                                       \
    UNSUPPORTED(2018, 2)                                                                                     \
    UNSUPPORTED(2019, 2)                                                                                     \
    SERVED(2020, 2, HostAppFunction2020)                                                                     \
    UNSUPPORTED(2021, 5)                                                                                     \
    SERVED(2022, 2, HostProductDataDirectory)                                                                \
    SERVED(2023, 1, RuntimeBinaryVersion)                                                                    \
    SERVED(2028, 2, RuntimeTempDir)                                                                          \
    SERVED(2029, 1, RuntimeSleepMs)                                                                          \
    UNSUPPORTED(2030, 4)                                                                                     \
    SERVED(2031, 3, HostOptionsDigest)                                                                       \
    SERVED(2032, 5, HostCoreCall4071)                                                                        \
    SERVED(2034, 4, HostBorrowModule)                                                                        \
    SERVED(2035, 1, HostReturnModule)                                                                        \
    SERVED(2036, 1, RuntimeLastErrorCode)                                                                    \
    SERVED(2037, 1, RuntimeFileTimeNow)                                                                      \
    SERVED(2039, 4, RuntimeTempFileName)                                                                     \
    SERVED(2040, 1, RuntimeProcessId)                                                                        \
    SERVED(2045, 1, RuntimeTimeUs)                                                                           \
    SERVED(2046, 5, RuntimeTimeDiff)                                                                         \
    SERVED(2051, 2, HostDataDirectoryString)                                                                 \
    SERVED(2057, 4, HostModuleMapped)                                                                        \
    SERVED(2058, 2, HostModuleUnmapped)                                                                      \
    SERVED(2100, 2, RuntimeSemCreate)                                                                        \
    SERVED(2101, 1, RuntimeSemWaitForever)                                                                   \
    SERVED(2102, 1, RuntimeSemTryWait)                                                                       \
    SERVED(2103, 1, RuntimeSemPost)                                                                          \
    SERVED(2104, 1, RuntimeSemDestroy)                                                                       \
    SERVED(2105, 2, RuntimeSemWait)                                                                          \
    SERVED(2110, 1, RuntimeMutexCreate)                                                                      \
    SERVED(2111, 1, RuntimeMutexLock)                                                                        \
    SERVED(2112, 1, RuntimeMutexUnlock)                                                                      \
    SERVED(2113, 1, RuntimeMutexDestroy)                                                                     \
    SERVED(2114, 1, RuntimeMutexTryLock)                                                                     \
    SERVED(2115, 1, RuntimeRwLockCreate)                                                                     \
    SERVED(2116, 1, RuntimeRwLockDestroy)                                                                    \
    SERVED(2117, 1, RuntimeRwLockRead)                                                                       \
    SERVED(2118, 1, RuntimeRwLockWrite)                                                                      \
    SERVED(2119, 1, RuntimeRwLockUnlock)                                                                     \
    SERVED(2120, 2, RuntimeEventsCreate)                                                                     \
    SERVED(2121, 2, RuntimeEventSet)                                                                         \
    SERVED(2122, 6, RuntimeEventsWait)                                                                       \
    SERVED(2123, 1, RuntimeEventsDestroy)                                                                    \
    SERVED(2125, 1, RuntimeCondCreate)                                                                       \
    SERVED(2126, 1, RuntimeCondDestroy)                                                                      \
    SERVED(2127, 2, RuntimeCondSignal)                                                                       \
    SERVED(2128, 3, RuntimeCondWait)                                                                         \
    SERVED(2130, 1, RuntimeTsdCreate)                                                                        \
    SERVED(2131, 2, RuntimeTsdGet)                                                                           \
    SERVED(2132, 2, RuntimeTsdSet)                                                                           \
    SERVED(2133, 1, RuntimeTsdDelete)                                                                        \
    SERVED(2300, 11, HostUpload)                                                                             \
    SERVED(2301, 0, HostWakeScannerWorker)                                                                   \
    UNSUPPORTED(2302, 0)                                                                                     \
    UNSUPPORTED(2303, 2)                                                                                     \
    SERVED(2304, 6, HostCoreCall11003)                                                                       \
    SERVED(2305, 4, HostCoreCall11005)                                                                       \
    SERVED(2306, 3, HostCoreCall11006)                                                                       \
    SERVED(2308, 2, HostPathFreeSpace)                                                                       \
    SERVED(2309, 2, HostFileAge)                                                                             \
    SERVED(2310, 6, HostFormatTime)                                                                          \
    SERVED(2312, 0, HostModuleLock)                                                                          \
    SERVED(2313, 0, HostModuleUnlock)                                                                        \
    UNSUPPORTED(2410, 2)                                                                                     \
    SERVED(2820, 7, HostHttpRequestMode6)                                                                    \
    SERVED(2821, 8, HostHttpRequest)                                                                         \
    SERVED(2860, 2, RuntimeSocketCreate)                                                                     \
    SERVED(2861, 2, RuntimeSocketCreateFor)                                                                  \
    SERVED(2862, 2, RuntimeSocketCheckError)                                                                 \
    SERVED(2863, 2, RuntimeSocketSetOption)                                                                  \
    SERVED(2864, 1, RuntimeSocketClose)                                                                      \
    SERVED(2865, 6, RuntimeSocketSend)                                                                       \
    SERVED(2866, 6, RuntimeSocketRecv)                                                                       \
    SERVED(2867, 2, RuntimeSocketShutdown)                                                                   \
    SERVED(2868, 4, RuntimeResolve)                                                                          \
    SERVED(2869, 4, RuntimeAddrCreate)                                                                       \
    SERVED(2870, 2, RuntimeSocketLocalAddr)                                                                  \
    SERVED(2871, 2, RuntimeAddrNext)                                                                         \
    SERVED(2872, 1, RuntimeAddrFree)                                                                         \
    SERVED(2873, 3, RuntimeAddrBytes)                                                                        \
    SERVED(2874, 2, RuntimeAddrFamily)                                                                       \
    SERVED(2875, 4, RuntimeAddrText)                                                                         \
    SERVED(2876, 3, RuntimeSocketConnect)                                                                    \
    SERVED(2877, 2, RuntimeSocketBind)                                                                       \
    SERVED(2878, 2, RuntimeSocketListen)                                                                     \
    SERVED(2879, 4, RuntimeSocketAccept)                                                                     \
    SERVED(2880, 1, RuntimeSelectCreate)                                                                     \
    SERVED(2881, 3, RuntimeSelectAdd)                                                                        \
    SERVED(2882, 4, RuntimeSelectTest)                                                                       \
    SERVED(2883, 4, RuntimeSelectTake)                                                                       \
    SERVED(2884, 1, RuntimeSelectClear)                                                                      \
    SERVED(2885, 1, RuntimeSelectFree)                                                                       \
    SERVED(2886, 3, RuntimeSelectWait)                                                                       \
    SERVED(2887, 2, RuntimeAddrCopy)                                                                         \
    SERVED(2888, 3, RuntimeAddrCompare)                                                                      \
    SERVED(2889, 6, RuntimeSocketSendTo)                                                                     \
    SERVED(2890, 6, RuntimeSocketRecvFrom)                                                                   \
    SERVED(2932, 3, HostAppFunction2932)                                                                     \
    SERVED(2934, 3, HostAppFunction2934)                                                                     \
    SERVED(2935, 3, HostAppFunction2935)                                                                     \
    SERVED(18017, 4, HostTranslator18017)
