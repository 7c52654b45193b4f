/*
 * Keeps opaque data pointers in a ring of nodes whose head is the list object itself, so linking
 * and unlinking need no special case for an empty list or its ends. Insertions go through
 * LinkAfter and removals through TakeItem, with count adjusted beside each. The list owns its
 * nodes and its name; data is released only through the optional free callback, and the removing
 * calls differ in whether they run it or hand the data back.
 */
#include "base/struct_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Inserts node behind position. With the head as position that is the front of the list, with the
// head's prev it is the end.
void LinkAfter(list_linkage* position, list_item* node)
{
    node->prev = position;
    node->next = position->next;
    position->next->prev = node;
    // Must come last: the two lines before it still need position->next to name the old neighbour.
    position->next = node;
}

void Unlink(list_linkage* node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
}

// Unlinks and deletes item; returns its data.
void* TakeItem(struct_list* list, list_item* item)
{
    // Read before the delete. The item must be an element of this very list, because the list's
    // count is lowered.
    void* data = item->data;
    Unlink(item);
    delete item;
    --list->count;
    return data;
}

void FreeData(const struct_list* list, void* data)
{
    // Without a callback the data stays with whoever else holds it. With one, a NULL data pointer
    // is passed on as well.
    if (list->free != nullptr)
        list->free(data);
}

// The shared part of ListAddUnique and ListAddIfAbsent: the first element
// with non-NULL data matching data, else NULL.
list_item* FindMatch(const struct_list* list, const void* data, ListCompareFn compare)
{
    // Elements with NULL data are skipped here, so compare sees only stored non-NULL data;
    // ListFindItem has no such filter.
    for (list_item* it = ListFirst(list); it != nullptr; it = ListNext(it)) {
        if (it->data != nullptr && compare(it->data, data) == 0)
            return it;
    }
    return nullptr;
}

} // namespace

struct_list::~struct_list()
{
    // Once the ring is empty, next is the head itself, whose item() gives NULL and ends the loop.
    // This has to run in this destructor, while item() still resolves to struct_list's version.
    while (list_item* first = next->item())
        FreeData(this, TakeItem(this, first));
    std::free(name);
}

struct_list* ListCreate(const char* name, ListFreeFn free)
{
    char* copy = nullptr;
    if (name != nullptr) {
        copy = strdup(name);
        if (copy == nullptr)
            return nullptr;
    }
    auto* list = new struct_list;
    list->name = copy;
    list->free = free;
    return list;
}

void ListDestroy(struct_list* list)
{
    delete list;
}

const char* ListName(const struct_list* list)
{
    return list->name;
}

int ListSetName(struct_list* list, const char* name)
{
    if (name == nullptr)
        return -1;
    // Copied before the old name is freed, so a failed copy changes nothing and name may even be
    // the list's current name.
    char* copy = strdup(name);
    if (copy == nullptr)
        return -1;
    std::free(list->name);
    list->name = copy;
    return 0;
}

uint32_t ListCount(const struct_list* list)
{
    return list->count;
}

struct_list* ListCopy(const struct_list* list, ListMapFn copy, ListFilterFn filter)
{
    struct_list* result = ListCreate(list->name, list->free);
    if (result == nullptr)
        return nullptr;
    for (list_item* it = ListFirst(list); it != nullptr; it = ListNext(it)) {
        if (filter != nullptr && filter(it->data) == 0)
            continue;
        // A NULL from copy counts as failure, so a list holding NULL data can be copied only if
        // copy maps NULL to something else or the filter drops it.
        void* data = copy(it->data);
        if (data == nullptr) {
            ListDestroy(result);
            return nullptr;
        }
        auto* node = new (std::nothrow) list_item(data);
        if (node == nullptr) {
            // This copy is not linked yet, so ListDestroy would not reach it.
            FreeData(result, data);
            ListDestroy(result);
            return nullptr;
        }
        // Linking behind the last element keeps the source's order.
        LinkAfter(result->prev, node);
        ++result->count;
    }
    return result;
}

int ListPushFront(struct_list* list, void* data)
{
    LinkAfter(list, new list_item(data));
    ++list->count;
    return 0;
}

int ListPushBack(struct_list* list, void* data)
{
    LinkAfter(list->prev, new list_item(data));
    ++list->count;
    return 0;
}

// The position must be an element of list, since list's count is raised. On failure the data
// remains with the caller.
int ListInsertAfter(struct_list* list, list_item* position, void* data)
{
    auto* node = new (std::nothrow) list_item(data);
    if (node == nullptr)
        return 1;
    LinkAfter(position, node);
    ++list->count;
    return 0;
}

int ListInsertAfterOrAppend(struct_list* list, list_item* position, void* data)
{
    if (position == nullptr)
        return ListPushBack(list, data);
    LinkAfter(position, new list_item(data));
    ++list->count;
    return 0;
}

int ListAppendMapped(struct_list* list, const struct_list* source, ListMapFn map)
{
    if (source == nullptr)
        return 1;
    // The source must be another list: appending to the list being walked would keep putting new
    // elements ahead of the walk. A NULL from map is stored like other data.
    for (list_item* it = ListFirst(source); it != nullptr; it = ListNext(it))
        ListPushBack(list, map(it->data));
    return 0;
}

// The list takes over data in either case: it is appended, or released through the callback when
// an equal element exists. The result is 0 both times, so the caller cannot tell which happened.
int ListAddUnique(struct_list* list, void* data, ListCompareFn compare)
{
    list_item* match = FindMatch(list, data, compare);
    if (match == nullptr)
        return ListPushBack(list, data);
    // Offering the stored pointer itself must not free the element's data.
    if (data != nullptr && data != match->data)
        FreeData(list, data);
    return 0;
}

int ListAddIfAbsent(struct_list* list, void* data, ListCompareFn compare)
{
    if (FindMatch(list, data, compare) != nullptr)
        return 1;
    return ListPushBack(list, data);
}

int ListAddUniqueMapped(struct_list* list, const struct_list* source, ListMapFn map, ListCompareFn compare)
{
    if (source == nullptr)
        return 1;
    // Each mapped value is compared with those added before it too, so duplicates within source
    // are also dropped. Elements added before a failure stay in the list.
    for (list_item* it = ListFirst(source); it != nullptr; it = ListNext(it)) {
        if (ListAddUnique(list, map(it->data), compare) != 0)
            return 1;
    }
    return 0;
}

list_item* ListFirst(const struct_list* list)
{
    return list == nullptr ? nullptr : list->next->item();
}

list_item* ListLast(const struct_list* list)
{
    // The head's prev is the last element; in an empty list it is the head, which answers NULL.
    return list == nullptr ? nullptr : list->prev->item();
}

list_item* ListNext(const list_item* item)
{
    return item->next->item();
}

list_item* ListPrev(const list_item* item)
{
    return item->prev->item();
}

void* ListItemData(const list_item* item)
{
    return item->data;
}

list_item* ListFindItem(const struct_list* list, const void* key, ListCompareFn compare)
{
    for (list_item* it = ListFirst(list); it != nullptr; it = ListNext(it)) {
        if (compare(it->data, key) == 0)
            return it;
    }
    return nullptr;
}

// NULL can mean no match or a match whose data is NULL; ListFindItem tells them apart.
void* ListFindData(const struct_list* list, const void* key, ListCompareFn compare)
{
    list_item* it = ListFindItem(list, key, compare);
    return it == nullptr ? nullptr : it->data;
}

void ListReplaceData(struct_list* list, list_item* item, void* data)
{
    // Storing the same pointer again must not free what stays stored.
    if (item->data != data)
        FreeData(list, item->data);
    item->data = data;
}

// The nodes keep their places and only the pointers change hands, so a held list_item afterwards
// leads to the other data.
void ListSwapData(list_item* a, list_item* b)
{
    void* data = a->data;
    a->data = b->data;
    b->data = data;
}

void* ListPopFront(struct_list* list)
{
    list_item* first = ListFirst(list);
    return first == nullptr ? nullptr : TakeItem(list, first);
}

void* ListPopBack(struct_list* list)
{
    list_item* last = ListLast(list);
    return last == nullptr ? nullptr : TakeItem(list, last);
}

// Each element is unlinked and counted out before its data is freed, so the callback finds the
// list consistent. The name and the callback survive.
void ListClear(struct_list* list)
{
    while (list_item* first = ListFirst(list))
        FreeData(list, TakeItem(list, first));
}

list_item* ListRemoveItem(struct_list* list, list_item* item, bool freeData)
{
    // Fetched first, because TakeItem deletes the node that holds the link.
    list_item* following = ListNext(item);
    void* data = TakeItem(list, item);
    if (freeData)
        FreeData(list, data);
    return following;
}

// Matches by pointer identity and removes only the first hit. NULL is returned both when nothing
// matched and when the removed element was the last.
list_item* ListRemoveData(struct_list* list, const void* data, bool freeData)
{
    for (list_item* it = ListFirst(list); it != nullptr; it = ListNext(it)) {
        if (it->data == data)
            return ListRemoveItem(list, it, freeData);
    }
    return nullptr;
}

// Frees the data of each match while key is still needed for later comparisons, so key must not
// point into data that the list may free.
void ListRemoveIf(struct_list* list, const void* key, ListCompareFn compare)
{
    list_item* it = ListFirst(list);
    while (it != nullptr) {
        if (compare(it->data, key) == 0)
            it = ListRemoveItem(list, it, true);
        else
            it = ListNext(it);
    }
}

void* ListTakeMatch(struct_list* list, const void* key, ListCompareFn compare)
{
    list_item* it = ListFindItem(list, key, compare);
    return it == nullptr ? nullptr : TakeItem(list, it);
}

// Fits ListCompareFn, so a list of lists can be searched by name with a struct_list as the key.
// Both names must be non-NULL.
int ListCompareNames(const void* a, const void* b)
{
    return std::strcmp(static_cast<const struct_list*>(a)->name, static_cast<const struct_list*>(b)->name);
}
