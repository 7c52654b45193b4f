/*
 * Turns an engine module id into text for messages. Known ids are found in a constant table and
 * localised; any other id is formatted into a buffer that belongs to the calling thread and is
 * freed when that thread ends. The table search takes no lock, while one mutex guards the making
 * of the thread-specific key.
 */
#include "runtime/module_name.h"

#include "base/abort.h"
#include "base/tu_string.h"
#include "runtime/localization.h"

#include <cstdlib>
#include <pthread.h>

namespace {

const char kModuleNameSource[] = "Src/lib/misc/module_name";
constexpr size_t kNameBuffer = 64;

struct KnownModule
{
    uint32_t id;
    const char* text;
};

// Two ids may share a text, as 31 and 38 do, but an id belongs here once because the search stops
// at its first row.
const KnownModule kModules[] = {
    {1, "IDUS_ABOUT_MODULES_NAME_LVL1|Update module"},
    {2, "IDUS_ABOUT_MODULES_NAME_LVL2|Antivirus and antispyware scanner module"},
    {3, "IDUS_ABOUT_MODULES_NAME_LVL3|Detection engine"},
    {4, "IDUS_ABOUT_MODULES_NAME_LVL4|Archive support module"},
    {5, "IDUS_ABOUT_MODULES_NAME_LVL5|Advanced heuristics module"},
    {6, "IDUS_ABOUT_MODULES_NAME_LVL6|Cleaner module"},
    {18, "IDUS_ABOUT_MODULES_NAME_LVL17|Translation support module"},
    {20, "IDUS_ABOUT_MODULES_NAME_LVL19|Internet protection module"},
    {21, "IDUS_ABOUT_MODULES_NAME_LVL20|Web content filter module"},
    {23, "IDUS_ABOUT_MODULES_NAME_LVL22|Database module"},
    {24, "IDUS_ABOUT_MODULES_NAME_LVL23|Rapid Response module"},
    {30, "IDUS_ABOUT_MODULES_NAME_LVL30_MAC|Mac setting module"},
    {31, "IDUS_ABOUT_MODULES_NAME_LVL31|Configuration module"},
    {38, "IDUS_ABOUT_MODULES_NAME_LVL31|Configuration module"},
    {41, "IDUS_ABOUT_MODULES_NAME_LVL40|Rootkit protection module"},
    {43, "IDUS_ABOUT_MODULES_NAME_LVL42|Network protection module"},
    {46, "IDUS_ABOUT_MODULES_NAME_LVL45|SSL module"},
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_key_t g_bufferKey;
// Plain bools, so ThreadBuffer must run with g_lock held. A failed key creation is remembered and
// not tried again.
bool g_keyMade = false;
bool g_keyFailed = false;

// The calling thread's buffer, made on first use; NULL when it cannot be had.
char* ThreadBuffer()
{
    if (!g_keyMade && !g_keyFailed) {
        if (pthread_key_create(&g_bufferKey, std::free) == 0)
            g_keyMade = true;
        else
            g_keyFailed = true;
    }
    if (!g_keyMade)
        return nullptr;
    auto* buffer = static_cast<char*>(pthread_getspecific(g_bufferKey));
    if (buffer != nullptr)
        return buffer;
    buffer = static_cast<char*>(std::malloc(kNameBuffer));
    // The key's destructor frees only a buffer that was stored, so one that could not be stored is
    // freed here.
    if (buffer != nullptr && pthread_setspecific(g_bufferKey, buffer) != 0) {
        std::free(buffer);
        buffer = nullptr;
    }
    return buffer;
}

} // namespace

const char* ModuleName(uint32_t moduleId)
{
    for (const KnownModule& m : kModules)
        if (m.id == moduleId)
            return LocalizedCString(m.text);
    if (pthread_mutex_lock(&g_lock) != 0)
        AbortCheck(kModuleNameSource, 43);
    char* buffer = ThreadBuffer();
    // The cast makes the number signed: id 7 gives "module 6" and id 0 gives "module -1".
    if (buffer != nullptr)
        TuStrPrintf(buffer, kNameBuffer, "module %i", static_cast<int>(moduleId - 1));
    if (pthread_mutex_unlock(&g_lock) != 0)
        AbortCheck(kModuleNameSource, 51);
    // Without a buffer of its own the thread gets a fixed text.
    return buffer != nullptr ? buffer : "module";
}
