/*
 * Hands out elements of one size from blocks that it allocates as needed. A link directly in front
 * of each element keeps it on the free list or the list in use; MemoryStoreAlloc takes from the
 * front of the free list and calls Grow when that is empty, and MemoryStoreFree appends at its
 * end. MemoryStoreInit must come first, because Grow refuses a first block count of zero.
 */
#include "xml/xml_pool.h"

#include "xml/xml_heap.h"

#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void ListInit(MemoryStoreLink* head)
{
    head->next = head;
    head->previous = head;
}

void ListUnlink(MemoryStoreLink* link)
{
    link->previous->next = link->next;
    link->next->previous = link->previous;
}

void ListPushBack(MemoryStoreLink* head, MemoryStoreLink* link)
{
    link->previous = head->previous;
    link->next = head;
    head->previous->next = link;
    head->previous = link;
}

// Large blocks are filled at once: huge pages save most of the faults.
void AdviseHugePages(void* block, size_t size)
{
    constexpr size_t kHuge = size_t{2} << 20;
    if (size < 2 * kHuge)
        return;
    // Rounded inwards to whole huge pages, so memory next to the block is not touched. The result
    // is ignored, as the advice is only a hint.
    auto begin = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

bool Grow(CMemoryStoreManager* store)
{
    // A first count of 64 gives blocks of 64, 128, 256 elements; 64-bit arithmetic lets the limit
    // check see an overflow.
    uint64_t count = store->lastBlockCount == 0 ? store->firstBlockCount : 2ull * store->lastBlockCount;
    if (count == 0 || count > UINT32_MAX)
        return false;
    size_t stride = sizeof(MemoryStoreLink) + store->elementSize;
    if (count > (SIZE_MAX - sizeof(MemoryStoreLink)) / stride)
        return false;
    auto* block = static_cast<MemoryStoreLink*>(XmlAlloc(sizeof(MemoryStoreLink) + count * stride));
    if (block == nullptr)
        return false;
    AdviseHugePages(block, sizeof(MemoryStoreLink) + count * stride);
    ListPushBack(&store->blockList, block);
    auto* bytes = reinterpret_cast<unsigned char*>(block + 1);
    // Appended in address order, so a fresh block is handed out front to back. The next link
    // follows each element directly, so elementSize must be a multiple of the link's alignment.
    for (uint64_t i = 0; i < count; ++i)
        ListPushBack(&store->freeList, reinterpret_cast<MemoryStoreLink*>(bytes + i * stride));
    store->lastBlockCount = static_cast<uint32_t>(count);
    return true;
}

} // namespace

CMemoryStoreManager::CMemoryStoreManager() : firstBlockCount(0), lastBlockCount(0), elementSize(0)
{
    ListInit(&freeList);
    ListInit(&usedList);
    ListInit(&blockList);
}

void CMemoryStoreManager::Lock() {}

void CMemoryStoreManager::UnLock() {}

CMemoryStoreManager::~CMemoryStoreManager() = default;

void CMemoryStoreManager::ReleaseBlocks()
{
    MemoryStoreLink* link = blockList.next;
    while (link != &blockList) {
        // Read before the block that holds it is freed.
        MemoryStoreLink* next = link->next;
        XmlFree(link);
        link = next;
    }
    ListInit(&freeList);
    ListInit(&usedList);
    ListInit(&blockList);
    lastBlockCount = 0;
}

void MemoryStoreInit(CMemoryStoreManager* store, uint32_t elementSize, uint32_t firstBlockCount)
{
    // Forgets the lists without freeing blocks, so the store must not own any here.
    ListInit(&store->freeList);
    ListInit(&store->usedList);
    ListInit(&store->blockList);
    store->firstBlockCount = firstBlockCount;
    store->lastBlockCount = 0;
    store->elementSize = elementSize;
}

void* MemoryStoreAlloc(CMemoryStoreManager* store)
{
    store->Lock();
    if (store->freeList.next == &store->freeList && !Grow(store)) {
        store->UnLock();
        return nullptr;
    }
    MemoryStoreLink* link = store->freeList.next;
    ListUnlink(link);
    ListPushBack(&store->usedList, link);
    store->UnLock();
    return link + 1;
}

void MemoryStoreFree(CMemoryStoreManager* store, void* element)
{
    store->Lock();
    MemoryStoreLink* link = static_cast<MemoryStoreLink*>(element) - 1;
    ListUnlink(link);
    ListPushBack(&store->freeList, link);
    store->UnLock();
}
