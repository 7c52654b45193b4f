/*
 * Derives System V keys from the daemon's path and reads its shared memory page into a copy that
 * the whole process uses. A read finds the segment, checks its size, creator and owner, attaches
 * it read-only, compares the version words, copies it under a mutex and detaches. DaemonPath must
 * be set before the first read, because the key is computed once and a failed result is kept.
 */
#include "platform/ipc_keys.h"

#include "base/abort.h"

#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

const char* DaemonPath = nullptr;
uint32_t ProgramVersionWords[2] = {0, 0};

namespace {

const char kSource[] = "Shared/Library/Platform/Unix/ipc/get_sp";

std::once_flag g_keyOnce;
key_t g_key = -1;
pthread_mutex_t g_copyMutex = PTHREAD_MUTEX_INITIALIZER;
unsigned char g_copy[kSharedSettingsPageSize];
bool g_haveCopy = false;

} // namespace

key_t IpcKey(int projectId)
{
    if (DaemonPath == nullptr)
        return -1;
    return ftok(DaemonPath, projectId);
}

const void* GetSharedSettingsPage(pid_t* creator)
{
    // A caller that wants the creator's pid goes to the segment again, since the pid is not
    // cached. The acquire load pairs with the release store below, so a set flag means a first
    // copy is complete.
    if (creator == nullptr && __atomic_load_n(&g_haveCopy, __ATOMIC_ACQUIRE))
        return g_copy;
    std::call_once(g_keyOnce, [] { g_key = IpcKey(kIpcProjectSettingsPage); });
    if (g_key < 0)
        return nullptr;
    int id = shmget(g_key, 0, 0);
    if (id < 0)
        return nullptr;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz != kSharedSettingsPageSize)
        return nullptr;
    // Anyone can create a segment under the daemon's key, and its owner can hand it
    // to root: only one that root made and owns is the daemon's.
    if (ds.shm_perm.uid != 0 || ds.shm_perm.cuid != 0)
        return nullptr;
    void* page = shmat(id, nullptr, SHM_RDONLY);
    if (page == reinterpret_cast<void*>(-1))
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(page);
    // Two zero words turn the comparison off; a mismatch gives NULL and leaves an earlier copy
    // untouched.
    if (ProgramVersionWords[0] != 0 || ProgramVersionWords[1] != 0) {
        uint32_t words[2];
        std::memcpy(words, bytes + 256, sizeof words);
        if (words[0] != ProgramVersionWords[0] || words[1] != ProgramVersionWords[1]) {
            if (shmdt(page) != 0)
                AbortCheck(kSource, 59);
            return nullptr;
        }
    }
    if (pthread_mutex_lock(&g_copyMutex) != 0)
        AbortCheck(kSource, 65);
    std::memcpy(g_copy, bytes, kSharedSettingsPageSize);
    __atomic_store_n(&g_haveCopy, true, __ATOMIC_RELEASE);
    if (pthread_mutex_unlock(&g_copyMutex) != 0)
        AbortCheck(kSource, 70);
    if (shmdt(page) != 0)
        AbortCheck(kSource, 72);
    if (creator != nullptr)
        *creator = ds.shm_cpid;
    return g_copy;
}
