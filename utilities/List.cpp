/*
 * A singly linked list whose nodes belong to the caller, since nothing here allocates or frees
 * them, and an enumerator that walks it through function pointers. A sentinel stands before the
 * first node, so adding and removing at the front need no special case.
 */
#include "utilities/List.h"

#include "utilities/Fatal.h"

// head points into the list itself, so an initialised List must not be copied or moved: the copy
// would still use the old sentinel.
void listInit(List* list)
{
    list->sentinel.next = nullptr;
    list->sentinel.data = nullptr;
    list->head = &list->sentinel;
    list->count = 0;
}

void listNodeInit(ListNode* node, void* data)
{
    node->next = nullptr;
    node->data = data;
}

// Overwrites the node's link, so a node may be in only one list at a time.
void listPushFront(List* list, ListNode* node)
{
    node->next = list->head->next;
    list->head->next = node;
    ++list->count;
}

ListNode* listPopFront(List* list)
{
    ListNode* first = list->head->next;
    if (first == nullptr)
        return nullptr;
    list->head->next = first->next;
    first->next = nullptr;
    --list->count;
    return first;
}

ListNode* listFind(List* list, ListFinder finder, const void* value)
{
    for (ListNode* node = list->head->next; node != nullptr; node = node->next)
        if (finder(node, value))
            return node;
    return nullptr;
}

ListNode* listRemoveFirst(List* list, ListFinder finder, const void* value)
{
    // Stays one node behind the one being tested, because unlinking changes the predecessor's
    // link.
    for (ListNode* before = list->head; before->next != nullptr; before = before->next) {
        ListNode* node = before->next;
        if (finder(node, value)) {
            before->next = node->next;
            node->next = nullptr;
            --list->count;
            return node;
        }
    }
    return nullptr;
}

namespace {

void* listEnumCurrent(Enumerator* enumerator)
{
    auto* node = static_cast<ListNode*>(enumerator->cursor);
    return node != nullptr ? node->data : nullptr;
}

bool listEnumHasMore(Enumerator* enumerator)
{
    return enumerator->cursor != nullptr;
}

void listEnumNext(Enumerator* enumerator)
{
    // The link is read only when the walk moves on. A node removed before that has a null link,
    // which ends the walk early; a freed one must not be touched at all.
    auto* node = static_cast<ListNode*>(enumerator->cursor);
    if (node != nullptr)
        enumerator->cursor = node->next;
}

void checkEnumerator(const Enumerator* enumerator)
{
    if (enumerator == nullptr)
        NFC_UNEXPECTED_FAILURE("NULL enun");
}

} // namespace

// For an empty list the cursor is null and EnumHasMore is false at once. The count is taken now
// and does not follow later changes to the list.
void listEnumInit(Enumerator* enumerator, List* list)
{
    checkEnumerator(enumerator);
    enumerator->cursor = list->head->next;
    enumerator->current = listEnumCurrent;
    enumerator->hasMore = listEnumHasMore;
    enumerator->next = listEnumNext;
    enumerator->count = list->count;
    enumerator->keep.reset();
}

// Returns null past the end but also for a node with null data, so a loop must test EnumHasMore.
void* EnumCurrent(Enumerator* enumerator)
{
    checkEnumerator(enumerator);
    return enumerator->current(enumerator);
}

bool EnumHasMore(Enumerator* enumerator)
{
    checkEnumerator(enumerator);
    return enumerator->hasMore(enumerator);
}

void EnumNext(Enumerator* enumerator)
{
    checkEnumerator(enumerator);
    enumerator->next(enumerator);
}
