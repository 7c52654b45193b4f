// Btree: red-black tree of opaque data pointers ordered by a compare
// callback; no two elements compare equal. Holds no lock.
#pragma once

#include <cstdint>
#include <cstdio>

// Negative when a orders before b, 0 when equal, positive after.
using BtreeCompareFn = int (*)(const void* a, const void* b);
using BtreeFreeFn = void (*)(void* data);
using BtreePrintFn = void (*)(void* data, FILE* stream);

enum : uint32_t
{
    BTREE_BLACK = 0,
    BTREE_RED = 1,
};

struct BtreeNode
{
    void* data;
    uint32_t colour;
    BtreeNode* parent;
    BtreeNode* left;
    BtreeNode* right;
};

struct Btree
{
    char* name;
    BtreeNode* root;
    BtreeCompareFn compare;
    BtreeFreeFn free;
    uint32_t count;
};

// NULL when memory runs out or compare is NULL.
Btree* BtreeCreate(const char* name, BtreeCompareFn compare, BtreeFreeFn free);
const char* BtreeName(const Btree* tree);
void BtreeDestroy(Btree* tree);
// Frees every element; name and callbacks stay.
void BtreeClear(Btree* tree);
// 0 new node; 1 equal key met (replace: the node takes data and the old data
// is freed; else data is freed); -1 no memory for the node.
int BtreeInsert(Btree* tree, void* data, bool replace);
BtreeNode* BtreeFirst(const Btree* tree);
BtreeNode* BtreeNext(const BtreeNode* node);
// Leftmost node of the right subtree; NULL when there is no right child.
BtreeNode* BtreeMinOfRight(const BtreeNode* node);
void* BtreeNodeData(const BtreeNode* node);
// Searches call compare(node data, key), the tree's own compare when NULL, so
// a key may be of another type than the stored data.
void* BtreeFind(const Btree* tree, const void* key, BtreeCompareFn compare);
BtreeNode* BtreeFindNode(const Btree* tree, const void* key, BtreeCompareFn compare);
// A node with two children stays, holding its successor's data; the
// successor's node is the one freed.
void BtreeDeleteNode(Btree* tree, BtreeNode* node);
// 1 when found and removed, 0 otherwise.
int BtreeDelete(Btree* tree, const void* key, BtreeCompareFn compare);
// printer NULL writes each data pointer with "%p".
void BtreePrint(const Btree* tree, BtreePrintFn printer, FILE* stream);
// strcmp of the first fields (char*) of two records.
int BtreeCompareNames(const void* a, const void* b);
uint32_t BtreeCount(const Btree* tree);
