/*
 * Keeps data pointers sorted in a red-black tree, where no red node has a red child and every path
 * down from a node meets the same number of black nodes. Insertion links a red leaf and repairs
 * upwards afterwards, while removal repairs first and unlinks last. Nodes are allocated and freed
 * here; data is released through the tree's free callback when there is one. Walks climb parent
 * links instead of keeping a stack, so rotations must keep those links exact.
 */
#include "base/btree.h"

#include <cstdlib>
#include <cstring>

namespace {

// A missing child counts as black, so uncles and nephews may be passed without a null check.
bool IsRed(const BtreeNode* node)
{
    return node != nullptr && node->colour == BTREE_RED;
}

// Puts replacement where node hangs (a child slot of its parent, or the root).
void ReplaceChild(Btree* tree, BtreeNode* node, BtreeNode* replacement)
{
    BtreeNode* parent = node->parent;
    if (parent == nullptr)
        tree->root = replacement;
    else if (parent->left == node)
        parent->left = replacement;
    else
        parent->right = replacement;
    // node's own links stay as they were; the caller relinks or frees it.
    if (replacement != nullptr)
        replacement->parent = parent;
}

// Lifts the right child, which must exist, into node's place and hangs node on its left. The
// pivot's old left subtree orders between the two, so it becomes node's right subtree and the
// order holds. Colours are the caller's task.
void RotateLeft(Btree* tree, BtreeNode* node)
{
    BtreeNode* pivot = node->right;
    node->right = pivot->left;
    if (pivot->left != nullptr)
        pivot->left->parent = node;
    ReplaceChild(tree, node, pivot);
    pivot->left = node;
    node->parent = pivot;
}

// Mirror of RotateLeft; here the left child must exist.
void RotateRight(Btree* tree, BtreeNode* node)
{
    BtreeNode* pivot = node->left;
    node->left = pivot->right;
    if (pivot->right != nullptr)
        pivot->right->parent = node;
    ReplaceChild(tree, node, pivot);
    pivot->right = node;
    node->parent = pivot;
}

// A new red leaf adds no black level, so the one rule it can break is a red node under a red
// parent. The loop moves that conflict upwards or ends it with rotations.
void FixAfterInsert(Btree* tree, BtreeNode* node)
{
    while (IsRed(node->parent)) {
        BtreeNode* parent = node->parent;
        // A red parent is not the root, which is black whenever a node below it is looked at, so
        // grand exists.
        BtreeNode* grand = parent->parent;
        bool parentIsLeft = grand->left == parent;
        BtreeNode* uncle = parentIsLeft ? grand->right : grand->left;
        // With a red uncle, grand hands its black to both children. Black counts stay equal, but
        // grand is now red and may clash with its own parent.
        if (IsRed(uncle)) {
            parent->colour = BTREE_BLACK;
            uncle->colour = BTREE_BLACK;
            grand->colour = BTREE_RED;
            node = grand;
            continue;
        }
        if (parentIsLeft) {
            // An inner grandchild is first turned to the outside. After inserting 10, 5, 7 this
            // puts 7 above 5, and the next rotation leaves 7 on top of 5 and 10.
            if (node == parent->right) {
                RotateLeft(tree, parent);
                parent = node;
            }
            RotateRight(tree, grand);
        } else {
            if (node == parent->left) {
                RotateRight(tree, parent);
                parent = node;
            }
            RotateLeft(tree, grand);
        }
        // The new top takes over grand's black, so nothing above changes and the loop can end.
        parent->colour = BTREE_BLACK;
        grand->colour = BTREE_RED;
        break;
    }
    // The loop may have reddened the root; blackening it adds one level to all paths alike.
    tree->root->colour = BTREE_BLACK;
}

// Restores the black height at node, a black node about to lose one black
// level (the black leaf being removed, then the ancestors the deficit moves to).
void FixBeforeRemove(Btree* tree, BtreeNode* node)
{
    // The climb stops at a red node, which makes up the missing level by turning black, or at the
    // root, where the loss hits all paths equally.
    while (node != tree->root && !IsRed(node)) {
        BtreeNode* parent = node->parent;
        if (node == parent->left) {
            // Cannot be null: node is black, so the other side must hold a black node too.
            BtreeNode* sibling = parent->right;
            // A red sibling is rotated above the parent, which gives node a black sibling for the
            // cases below.
            if (IsRed(sibling)) {
                sibling->colour = BTREE_BLACK;
                parent->colour = BTREE_RED;
                RotateLeft(tree, parent);
                sibling = parent->right;
            }
            // No red nephew to borrow from: the sibling's side gives up a level as well, and the
            // deficit moves to the parent.
            if (!IsRed(sibling->left) && !IsRed(sibling->right)) {
                sibling->colour = BTREE_RED;
                node = parent;
                continue;
            }
            // Only the near nephew is red; this rotation brings a red node to the far side, where
            // the last step needs it.
            if (!IsRed(sibling->right)) {
                sibling->left->colour = BTREE_BLACK;
                sibling->colour = BTREE_RED;
                RotateRight(tree, sibling);
                sibling = parent->right;
            }
            // The sibling takes the parent's place and colour, and the parent goes down black as
            // the extra level on node's side. The far nephew turns black to replace the one its
            // side lost, so the repair is complete.
            sibling->colour = parent->colour;
            parent->colour = BTREE_BLACK;
            sibling->right->colour = BTREE_BLACK;
            RotateLeft(tree, parent);
        } else {
            // The same cases with left and right exchanged.
            BtreeNode* sibling = parent->left;
            if (IsRed(sibling)) {
                sibling->colour = BTREE_BLACK;
                parent->colour = BTREE_RED;
                RotateRight(tree, parent);
                sibling = parent->left;
            }
            if (!IsRed(sibling->left) && !IsRed(sibling->right)) {
                sibling->colour = BTREE_RED;
                node = parent;
                continue;
            }
            if (!IsRed(sibling->left)) {
                sibling->right->colour = BTREE_BLACK;
                sibling->colour = BTREE_RED;
                RotateLeft(tree, sibling);
                sibling = parent->left;
            }
            sibling->colour = parent->colour;
            parent->colour = BTREE_BLACK;
            sibling->left->colour = BTREE_BLACK;
            RotateRight(tree, parent);
        }
        break;
    }
    node->colour = BTREE_BLACK;
}

void FreeSubtree(const Btree* tree, BtreeNode* node)
{
    if (node == nullptr)
        return;
    // Both subtrees go before the node that links to them.
    FreeSubtree(tree, node->left);
    FreeSubtree(tree, node->right);
    if (tree->free != nullptr)
        tree->free(node->data);
    std::free(node);
}

BtreeNode* Leftmost(BtreeNode* node)
{
    while (node->left != nullptr)
        node = node->left;
    return node;
}

void DefaultPrinter(void* data, FILE* stream)
{
    std::fprintf(stream, "%p", data);
}

} // namespace

Btree* BtreeCreate(const char* name, BtreeCompareFn compare, BtreeFreeFn free)
{
    if (compare == nullptr)
        return nullptr;
    // Zeroed memory already means no name, no root and count 0.
    auto* tree = static_cast<Btree*>(std::calloc(1, sizeof(Btree)));
    if (tree == nullptr)
        return nullptr;
    if (name != nullptr) {
        // The tree keeps its own copy, so the caller's string may go away.
        tree->name = strdup(name);
        if (tree->name == nullptr) {
            std::free(tree);
            return nullptr;
        }
    }
    tree->compare = compare;
    tree->free = free;
    return tree;
}

const char* BtreeName(const Btree* tree)
{
    return tree->name;
}

void BtreeDestroy(Btree* tree)
{
    if (tree == nullptr)
        return;
    FreeSubtree(tree, tree->root);
    std::free(tree->name);
    std::free(tree);
}

void BtreeClear(Btree* tree)
{
    if (tree == nullptr)
        return;
    FreeSubtree(tree, tree->root);
    tree->root = nullptr;
    tree->count = 0;
}

int BtreeInsert(Btree* tree, void* data, bool replace)
{
    // Allocated before the search, so that -1 leaves both the tree and data untouched.
    auto* node = static_cast<BtreeNode*>(std::malloc(sizeof(BtreeNode)));
    if (node == nullptr)
        return -1;
    *node = BtreeNode{data, BTREE_RED, nullptr, nullptr, nullptr};

    if (tree->root == nullptr) {
        node->colour = BTREE_BLACK;
        tree->root = node;
        ++tree->count;
        return 0;
    }
    BtreeNode* parent = tree->root;
    int order;
    for (;;) {
        // New data comes first here, while searches pass the stored data first, so compare must
        // change sign when its arguments are swapped.
        order = tree->compare(data, parent->data);
        if (order == 0) {
            std::free(node);
            // The same pointer offered again stays stored and is not freed.
            if (parent->data != data && tree->free != nullptr)
                tree->free(replace ? parent->data : data);
            if (replace)
                parent->data = data;
            return 1;
        }
        BtreeNode* next = order < 0 ? parent->left : parent->right;
        if (next == nullptr)
            break;
        parent = next;
    }
    node->parent = parent;
    if (order < 0)
        parent->left = node;
    else
        parent->right = node;
    FixAfterInsert(tree, node);
    ++tree->count;
    return 0;
}

BtreeNode* BtreeFirst(const Btree* tree)
{
    return tree->root == nullptr ? nullptr : Leftmost(tree->root);
}

BtreeNode* BtreeNext(const BtreeNode* node)
{
    if (node->right != nullptr)
        return Leftmost(node->right);
    // Without a right subtree the successor is the first ancestor reached from its left side. From
    // the largest node the climb ends at the root and gives null.
    while (node->parent != nullptr && node == node->parent->right)
        node = node->parent;
    return node->parent;
}

BtreeNode* BtreeMinOfRight(const BtreeNode* node)
{
    return node->right == nullptr ? nullptr : Leftmost(node->right);
}

void* BtreeNodeData(const BtreeNode* node)
{
    return node->data;
}

BtreeNode* BtreeFindNode(const Btree* tree, const void* key, BtreeCompareFn compare)
{
    if (compare == nullptr)
        compare = tree->compare;
    BtreeNode* node = tree->root;
    while (node != nullptr) {
        int order = compare(node->data, key);
        if (order == 0)
            return node;
        // compare saw the stored data first, so a negative result means the key lies to the right.
        node = order < 0 ? node->right : node->left;
    }
    return nullptr;
}

void* BtreeFind(const Btree* tree, const void* key, BtreeCompareFn compare)
{
    BtreeNode* node = BtreeFindNode(tree, key, compare);
    return node == nullptr ? nullptr : node->data;
}

void BtreeDeleteNode(Btree* tree, BtreeNode* node)
{
    // The successor has no left child, so after the data swap the node to unlink has one child at
    // most.
    if (node->left != nullptr && node->right != nullptr) {
        BtreeNode* successor = Leftmost(node->right);
        void* data = node->data;
        node->data = successor->data;
        successor->data = data;
        node = successor;
    }
    BtreeNode* child = node->left != nullptr ? node->left : node->right;
    // Equal black counts allow a single child only as a red leaf under a black node. Taking over
    // the node's colour keeps the count without a rotation.
    if (child != nullptr) {
        ReplaceChild(tree, node, child);
        child->colour = node->colour;
    } else {
        // Must run while the node is still linked, because the repair finds siblings through its
        // parent. A red leaf or the last node needs none.
        if (node != tree->root && !IsRed(node))
            FixBeforeRemove(tree, node);
        ReplaceChild(tree, node, nullptr);
    }
    if (tree->root != nullptr)
        tree->root->colour = BTREE_BLACK;
    // After a swap this is the data asked to be deleted, not the successor's.
    if (tree->free != nullptr)
        tree->free(node->data);
    std::free(node);
    --tree->count;
}

int BtreeDelete(Btree* tree, const void* key, BtreeCompareFn compare)
{
    BtreeNode* node = BtreeFindNode(tree, key, compare);
    if (node == nullptr)
        return 0;
    BtreeDeleteNode(tree, node);
    return 1;
}

void BtreePrint(const Btree* tree, BtreePrintFn printer, FILE* stream)
{
    if (tree == nullptr) {
        std::fputs("NULL BTREE\n", stream);
        return;
    }
    if (printer == nullptr)
        printer = DefaultPrinter;
    std::fprintf(stream, "Btree %s:", tree->name != nullptr ? tree->name : "[unnamed]");
    const char* separator = " ";
    for (BtreeNode* node = BtreeFirst(tree); node != nullptr; node = BtreeNext(node)) {
        std::fputs(separator, stream);
        printer(node->data, stream);
        separator = ", ";
    }
    std::fputc('\n', stream);
}

int BtreeCompareNames(const void* a, const void* b)
{
    return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

uint32_t BtreeCount(const Btree* tree)
{
    return tree->count;
}
