// Host callback handlers that belong to the product: they forward a module's
// request to another module of the same context, to the scanning service or
// to a function the application installed (EngineApplicationSlots), and the
// dblite borrowing of the runtime. Each finds its context through the
// thread's current context (8000 without one). Results are engine result
// codes: 7000 application function missing, 7015 module or lock missing,
// 3101 core module missing, 5001 an exception left a module call, 7009
// buffer too small (the needed size handed out), 7010 bad argument (also
// for every NULL output), 7022 refused by the application. No engine lock is
// held while an application function runs.
#pragma once

#include "base/str16.h"
#include "engine/engine_abi.h"
#include "engine/host_dispatch.h"

#include <cstdint>

struct ModuleState;

uint32_t HostTranslator18001(HostWord a, HostWord b, HostWord c);
uint32_t HostTranslator18002(HostWord a, HostWord b, uint32_t* value);
uint32_t HostTranslator18017(HostWord id, HostWord lcid, HostWord one,
                             qstd::basic_string<unsigned short>* out);

uint32_t HostModuleEvent(uint32_t first, uint32_t flags, const uint16_t* text, uint32_t eventId);
uint32_t HostAppCheckWithCoreValue(uint32_t key, HostWord b, HostWord c, HostWord d, HostWord e);
uint32_t HostModuleMessage(uint32_t first, uint32_t second, const uint16_t* text, uint32_t key);
uint32_t HostAppNotify();
uint32_t HostAppCheck(HostWord a, HostWord b, HostWord c, HostWord d, HostWord e, HostWord f);

uint32_t HostAppFunction1700(HostWord, HostWord, HostWord, HostWord);
uint32_t HostAppFunction1701(HostWord, HostWord);
uint32_t HostAppFunction1702(HostWord, HostWord, HostWord, HostWord);
uint32_t HostAppFunction1703(HostWord, HostWord, HostWord);
// Always 7000.
uint32_t HostAppFunction1704(HostWord, HostWord);
uint32_t HostAppFunction1710(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord, HostWord);
uint32_t HostAppFunction1722(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord);
uint32_t HostAppFunction1723(HostWord, HostWord, HostWord);
uint32_t HostAppFunction1724(HostWord, HostWord, HostWord, HostWord, HostWord);
uint32_t HostAppFunction1741(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord);
uint32_t HostAppFunction1742(HostWord, HostWord, HostWord, HostWord, HostWord);
uint32_t HostAppFunction1822(HostWord, HostWord, HostWord, HostWord);
uint32_t HostAppFunction2020(HostWord a, HostWord b);
// The text function's result for (buffer, size, needed).
uint32_t HostAppFunction2932(char* buffer, uint32_t size, uint32_t* needed);
uint32_t HostAppFunction2935(char* buffer, uint32_t size, uint32_t* needed);
uint32_t HostAppFunction2934(HostWord a, HostWord b, HostWord c);
// The text function's text in a malloc'd buffer; at most 8 rounds, each
// asking for more than the last, at most 1 MiB, else 7009 and nothing handed
// out. 7013 when out is NULL.
uint32_t HostAppText(char** out);

uint32_t HostCoreCall4071(HostWord, HostWord, HostWord, HostWord, HostWord);
uint32_t HostCoreCall4089(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord);
// Under the context's module lock (7015 before the scanning service made it).
uint32_t HostCoreCall11003(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord);
uint32_t HostCoreCall11005(HostWord, HostWord, HostWord, HostWord);
uint32_t HostCoreCall11006(HostWord, HostWord, HostWord);
uint32_t HostCoreCall11007(HostWord, HostWord);
uint32_t HostModuleLock();
uint32_t HostModuleUnlock();

// 5000 when the third word is not NULL, else 7010.
uint32_t HostReserved2004(HostWord a, HostWord b, const void* c, HostWord d);
// *size: in the capacity in bytes, out the record's length.
uint32_t HostSystemInfo(void* buffer, uint32_t* size);
// *units: in the capacity, out the units needed.
uint32_t HostDataDirectoryList(uint32_t word, uint16_t* buffer, uint32_t* units);
uint32_t HostDataDirectoryString(uint32_t word, qstd::basic_string<unsigned short>* string);
uint32_t HostProductDataDirectory(uint16_t* out, uint32_t units);
uint32_t HostOptionsDigest(void* out, uint32_t size, uint32_t* needed);
// ids 2, 18 and 23 with interface version 1; a reference is held until
// HostReturnModule.
uint32_t HostBorrowModule(uint32_t id, uint32_t version, ModuleState** state, ModuleDispatch* function);
uint32_t HostReturnModule(ModuleState* state);
uint32_t HostModuleMapped(uint32_t number, HostWord base, HostWord size, uint32_t identifier);
uint32_t HostModuleUnmapped(uint32_t number, HostWord base);
uint32_t HostWakeScannerWorker();
uint32_t HostPathFreeSpace(const uint16_t* path, uint64_t* out);
uint32_t HostFileAge(const uint16_t* path, uint64_t* age);
// Seconds (low, high), or now when both are 0; strftime rules.
uint32_t HostFormatTime(uint32_t timeLow, uint32_t timeHigh, uint32_t utc, char* out, uint32_t size,
                        const char* format);

// The process-wide dblite module for module code: version 1 only; 7013 when
// none is loaded or it is being replaced.
uint32_t RuntimeDbliteAcquire(uint32_t version, ModuleState** handle, ModuleDispatch* function);
uint32_t RuntimeDbliteRelease(ModuleState* handle);
