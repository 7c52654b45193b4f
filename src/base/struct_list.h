// Circular doubly linked list of opaque data pointers; the head is the
// sentinel. Walks ask each neighbour for item(): the head answers NULL, which
// ends the walk. Nothing here is synchronised.
#pragma once

#include <cstdint>

struct list_item;

using ListFreeFn = void (*)(void* data);
// Called as compare(element data, key); 0 is a match.
using ListCompareFn = int (*)(const void* data, const void* key);
using ListMapFn = void* (*)(void* data);
using ListFilterFn = int (*)(void* data);

class list_linkage
{
public:
    list_linkage() = default;
    list_linkage(const list_linkage&) = delete;
    list_linkage& operator=(const list_linkage&) = delete;

    // The element itself, or NULL for the head.
    virtual list_item* item() = 0;
    virtual ~list_linkage() = default;

    list_linkage* prev = this;
    list_linkage* next = this;
};

struct list_item : public list_linkage
{
    explicit list_item(void* d) : data(d) {}
    list_item* item() override { return this; }

    void* data;
};

struct struct_list : public list_linkage
{
    struct_list() = default;
    // Removes every element front to back, passing its data to free.
    ~struct_list() override;
    list_item* item() override { return nullptr; }

    char* name = nullptr;
    uint32_t count = 0;
    ListFreeFn free = nullptr;
};

// NULL when the name cannot be copied.
struct_list* ListCreate(const char* name, ListFreeFn free);
void ListDestroy(struct_list* list);
const char* ListName(const struct_list* list);
// 0, or -1 for a NULL name or a failed copy (the old name is kept).
int ListSetName(struct_list* list, const char* name);
uint32_t ListCount(const struct_list* list);
// Copy of the elements the filter accepts (all without one), each through
// copy; NULL, with nothing left behind, when copy gives NULL or memory runs out.
struct_list* ListCopy(const struct_list* list, ListMapFn copy, ListFilterFn filter);

int ListPushFront(struct_list* list, void* data);
int ListPushBack(struct_list* list, void* data);
// 0, or 1 when out of memory.
int ListInsertAfter(struct_list* list, list_item* position, void* data);
// After position, or at the end for a NULL position.
int ListInsertAfterOrAppend(struct_list* list, list_item* position, void* data);
// 1 for a NULL source.
int ListAppendMapped(struct_list* list, const struct_list* source, ListMapFn map);
// A match frees the offered data through the list's callback; 0.
int ListAddUnique(struct_list* list, void* data, ListCompareFn compare);
// A match gives 1 and leaves the offered data to the caller; 0 when added.
int ListAddIfAbsent(struct_list* list, void* data, ListCompareFn compare);
// 1 for a NULL source or a failed add.
int ListAddUniqueMapped(struct_list* list, const struct_list* source, ListMapFn map, ListCompareFn compare);

list_item* ListFirst(const struct_list* list);
list_item* ListLast(const struct_list* list);
list_item* ListNext(const list_item* item);
list_item* ListPrev(const list_item* item);
void* ListItemData(const list_item* item);
list_item* ListFindItem(const struct_list* list, const void* key, ListCompareFn compare);
void* ListFindData(const struct_list* list, const void* key, ListCompareFn compare);
void ListReplaceData(struct_list* list, list_item* item, void* data);
void ListSwapData(list_item* a, list_item* b);

// Data returned, not freed; NULL when empty.
void* ListPopFront(struct_list* list);
void* ListPopBack(struct_list* list);
void ListClear(struct_list* list);
// Returns the element that followed (NULL at the end).
list_item* ListRemoveItem(struct_list* list, list_item* item, bool freeData);
list_item* ListRemoveData(struct_list* list, const void* data, bool freeData);
void ListRemoveIf(struct_list* list, const void* key, ListCompareFn compare);
// Data of the first match, unlinked and not freed; NULL when none.
void* ListTakeMatch(struct_list* list, const void* key, ListCompareFn compare);

// strcmp of the names of two struct_list objects.
int ListCompareNames(const void* a, const void* b);
