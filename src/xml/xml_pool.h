// Fixed-size element pool: elements come from blocks that double in size and
// go back to a free list in FIFO order; blocks are released only when the
// pool is destroyed. Not thread-safe: Lock and UnLock do nothing.
#pragma once

#include <cstdint>

// Link in front of every element (on the free list or the list in use) and
// of every block (on the block list).
struct MemoryStoreLink
{
    MemoryStoreLink* next;
    MemoryStoreLink* previous;
};

class CMemoryStoreManager
{
public:
    CMemoryStoreManager();
    virtual void Lock();
    virtual void UnLock();
    virtual ~CMemoryStoreManager();

    CMemoryStoreManager(const CMemoryStoreManager&) = delete;
    CMemoryStoreManager& operator=(const CMemoryStoreManager&) = delete;

    // Circular lists; each head is a sentinel stored here.
    MemoryStoreLink freeList;
    MemoryStoreLink usedList;
    MemoryStoreLink blockList;
    uint32_t firstBlockCount;
    uint32_t lastBlockCount; // 0 before the first block
    uint32_t elementSize;

protected:
    void ReleaseBlocks();
};

template <class T, class Manager> class CMemoryStoreTemplate : public Manager
{
public:
    ~CMemoryStoreTemplate() override { this->ReleaseBlocks(); }
};

// Empties the manager and sets its element size and first block count.
void MemoryStoreInit(CMemoryStoreManager* store, uint32_t elementSize, uint32_t firstBlockCount);
// One element (contents undefined), or NULL when a block cannot be allocated.
void* MemoryStoreAlloc(CMemoryStoreManager* store);
void MemoryStoreFree(CMemoryStoreManager* store, void* element);
