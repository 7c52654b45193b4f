/* The binary contract between the engine host and its modules: what a
 * module sees. Valid C11 and C++20; modules are freestanding C and include
 * nothing else of the host.
 *
 * Every argument of the entry point, of a dispatch call and of a host
 * callback is one machine word. A 64-bit value takes two words, low word
 * first. A callback id with ENGINE_CALLBACK_VA_LIST set is followed by one
 * word only: a pointer to a va_list holding the real argument words (the
 * log-print callback takes such a pointer among its words too). Results are
 * engine result codes. */
#ifndef PELKS_ENGINE_ENGINE_ABI_H
#define PELKS_ENGINE_ENGINE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t EngineWord;

/* Named u32 constants in C++, enumerators in C. */
#ifdef __cplusplus
#define ENGINE_CONST(name, value) constexpr uint32_t name = value;
#define ENGINE_STATIC_ASSERT(test, text) static_assert(test, text)
#else
#define ENGINE_CONST(name, value) enum { name = value };
#define ENGINE_STATIC_ASSERT(test, text) _Static_assert(test, text)
#endif

/* callbackId: a callback id, with ENGINE_CALLBACK_VA_LIST for the va_list
 * form. */
typedef uint32_t (*HostCallback)(EngineWord callbackId, ...);

/* apiId, then the id's fixed number of words. */
typedef uint32_t (*ModuleDispatch)(EngineWord apiId, ...);

/* A thread routine a module starts through the host: its result is what the
 * join hands out. */
typedef uint32_t (*EngineThreadRoutine)(void* argument);

/* Owned by the module; the host writes host after a successful start. */
typedef struct ModuleInterface
{
    EngineWord reserved;
    HostCallback host;
    ModuleDispatch dispatch;
} ModuleInterface;

/* command ENGINE_MODULE_START stores the module's interface and answers 0
 * to accept; ENGINE_MODULE_STOP (all other words 0) stops it. The last two
 * words are 0. */
typedef uint32_t (*ModuleEntry)(EngineWord command, ModuleInterface** interfaceOut, void* dataBlock,
                                EngineWord dataSize, HostCallback host, EngineWord zero1, EngineWord zero2);

ENGINE_CONST(ENGINE_MODULE_START, 0)
ENGINE_CONST(ENGINE_MODULE_STOP, 1)

#define ENGINE_CALLBACK_VA_LIST 0x80000000u

/* A module's description as the host hands it out. */
typedef struct ModuleInfo212
{
    uint32_t size; /* must be 212 */
    uint16_t description[96];
    uint32_t build;
    uint8_t versionPart1;
    uint8_t versionPart2;
    uint16_t versionPart3;
    uint32_t infoWord1;
    uint32_t infoWord2;
} ModuleInfo212;

ENGINE_STATIC_ASSERT(sizeof(ModuleInfo212) == 212, "ModuleInfo212 is a fixed record");

/* The binary interface version record of callback 2023. */
typedef struct EngineVersionWords
{
    uint16_t major;
    uint16_t minor;
    uint32_t build;
} EngineVersionWords;

ENGINE_STATIC_ASSERT(sizeof(EngineVersionWords) == 8, "EngineVersionWords is a fixed record");

/* Engine result codes. */
ENGINE_CONST(ENGINE_OK, 0)
ENGINE_CONST(ENGINE_STREAM_EXISTS, 3000)
ENGINE_CONST(ENGINE_STREAM_MISSING, 3001)
ENGINE_CONST(ENGINE_MODULE_STATE_MISSING, 3101)
ENGINE_CONST(ENGINE_FAILURE, 5000)
ENGINE_CONST(ENGINE_MODULE_EXCEPTION, 5001)
ENGINE_CONST(ENGINE_INVALID_MODULE_FILE, 6000)
ENGINE_CONST(ENGINE_UNSUPPORTED_MODULE_VERSION, 6001)
ENGINE_CONST(ENGINE_MODULE_FILE_UNAVAILABLE, 6002)
ENGINE_CONST(ENGINE_LOAD_OUT_OF_MEMORY, 6003)
ENGINE_CONST(ENGINE_MODULE_STATE_IN_USE, 6007)
ENGINE_CONST(ENGINE_NOT_SUPPORTED, 7000)
ENGINE_CONST(ENGINE_MODULE_REFUSED, 7001)
ENGINE_CONST(ENGINE_OUT_OF_MEMORY, 7002)
ENGINE_CONST(ENGINE_CANNOT_OPEN, 7003)
ENGINE_CONST(ENGINE_READ_ERROR, 7004)
ENGINE_CONST(ENGINE_WRITE_ERROR, 7005)
ENGINE_CONST(ENGINE_TEMP_FILE_FAILED, 7006)
ENGINE_CONST(ENGINE_SEEK_ERROR, 7008)
ENGINE_CONST(ENGINE_BUFFER_TOO_SMALL, 7009)
ENGINE_CONST(ENGINE_BAD_ARGUMENT, 7010)
ENGINE_CONST(ENGINE_NOT_AVAILABLE_NOW, 7013)
ENGINE_CONST(ENGINE_FUNCTION_UNAVAILABLE, 7015)
ENGINE_CONST(ENGINE_NOT_FOUND, 7016)
ENGINE_CONST(ENGINE_END_OF_LISTING, 7017)
ENGINE_CONST(ENGINE_ACCESS_DENIED, 7018)
ENGINE_CONST(ENGINE_SHARING_VIOLATION, 7019)
ENGINE_CONST(ENGINE_PATH_NOT_FOUND, 7020)
ENGINE_CONST(ENGINE_REFUSED_BY_APPLICATION, 7022)
ENGINE_CONST(ENGINE_DATA_EVENT_FAILED, 7023)
ENGINE_CONST(ENGINE_NO_DATA_YET, 7024)
ENGINE_CONST(ENGINE_NO_CONTEXT, 8000)
ENGINE_CONST(ENGINE_STREAM_ERROR_FIRST, 9000)
ENGINE_CONST(ENGINE_STREAM_READ_ERROR, 9001)
ENGINE_CONST(ENGINE_STREAM_WRITE_ERROR, 9002)
ENGINE_CONST(ENGINE_STREAM_ERROR_LAST, 9013)

/* Host callback ids. */
ENGINE_CONST(HCB_PAGE_ALLOC, 1)
ENGINE_CONST(HCB_PAGE_FREE, 2)
ENGINE_CONST(HCB_FILE_OPEN, 3)
ENGINE_CONST(HCB_FILE_READ, 4)
ENGINE_CONST(HCB_FILE_WRITE, 5)
ENGINE_CONST(HCB_FILE_SEEK, 6)
ENGINE_CONST(HCB_FILE_CLOSE, 7)
ENGINE_CONST(HCB_FILE_SIZE, 8)
ENGINE_CONST(HCB_FILE_REMOVE, 9)
ENGINE_CONST(HCB_DIR_OPEN, 10)
ENGINE_CONST(HCB_DIR_NEXT, 11)
ENGINE_CONST(HCB_DIR_CLOSE, 12)
ENGINE_CONST(HCB_IMAGE_RESERVE, 13)
ENGINE_CONST(HCB_IMAGE_START, 14)
ENGINE_CONST(HCB_IMAGE_COMMIT, 15)
ENGINE_CONST(HCB_IMAGE_RELEASE, 16)
ENGINE_CONST(HCB_FILE_RENAME, 17)
ENGINE_CONST(HCB_FILE_STAT, 18)
ENGINE_CONST(HCB_FILE_FLUSH, 19)
ENGINE_CONST(HCB_FILE_LOCK_RANGE, 20)
ENGINE_CONST(HCB_FILE_UNLOCK_RANGE, 21)
ENGINE_CONST(HCB_FILE_TRUNCATE, 22)
ENGINE_CONST(HCB_TEMP_FILE_OPEN, 23)
ENGINE_CONST(HCB_MEM_ALLOC, 100)
ENGINE_CONST(HCB_MEM_FREE, 101)
ENGINE_CONST(HCB_MEM_REALLOC, 102)
ENGINE_CONST(HCB_DLL_LOAD, 700)
ENGINE_CONST(HCB_DLL_UNLOAD, 701)
ENGINE_CONST(HCB_DLL_SYMBOL, 702)
ENGINE_CONST(HCB_DLL_UNSUPPORTED, 703)
ENGINE_CONST(HCB_DBLITE_ACQUIRE, 1200)
ENGINE_CONST(HCB_DBLITE_RELEASE, 1201)
ENGINE_CONST(HCB_UNSUPPORTED_2000, 2000)
ENGINE_CONST(HCB_UNSUPPORTED_2005, 2005)
ENGINE_CONST(HCB_UNSUPPORTED_2008, 2008)
ENGINE_CONST(HCB_UNSUPPORTED_2012, 2012)
ENGINE_CONST(HCB_PRINT_TO_LOG, 2017)
ENGINE_CONST(HCB_UNSUPPORTED_2018, 2018)
ENGINE_CONST(HCB_UNSUPPORTED_2019, 2019)
ENGINE_CONST(HCB_UNSUPPORTED_2021, 2021)
ENGINE_CONST(HCB_BINARY_VERSION, 2023)
ENGINE_CONST(HCB_TIME_US, 2045)
ENGINE_CONST(HCB_TIME_DIFF, 2046)
ENGINE_CONST(HCB_MODULE_MAPPED, 2057)
ENGINE_CONST(HCB_MODULE_UNMAPPED, 2058)
ENGINE_CONST(HCB_UNSUPPORTED_2410, 2410)

/* Module API ids the host calls by name (every id with a stub is in the
 * stub table). */
ENGINE_CONST(API_PATCH_FILE, 3011)
ENGINE_CONST(API_OPEN_INSTANCE, 3018)
ENGINE_CONST(API_CLOSE_INSTANCE, 3020)
ENGINE_CONST(API_INSTANCE_VERSION, 3022)
ENGINE_CONST(API_MODULE_DIRECTORY, 3023)
ENGINE_CONST(API_MODULE_ID_VERSION, 3024)
ENGINE_CONST(API_ACCEPTED_COMPONENTS, 3026)
ENGINE_CONST(API_MODULE_TYPE, 3027)
ENGINE_CONST(API_LOADER_VERSION, 3028)
ENGINE_CONST(API_MODULE_FILE_KIND, 3029)
ENGINE_CONST(API_CORE_TAKE_PREVIOUS, 4057)
ENGINE_CONST(API_TAKE_PREVIOUS, 60001)

#ifdef __cplusplus
}
#endif

#endif
