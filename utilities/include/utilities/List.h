// A singly linked list with an embedded sentinel and a count, and the
// enumerators that walk it and the client registry.
//
// Nodes belong to the list's user, who allocates them and frees them after
// unlinking. A list is not locked: its user guards it.
#pragma once

#include <cstdint>
#include <memory>

struct ListNode {
    ListNode* next;
    void* data;
};

struct List {
    ListNode sentinel;
    // Always &sentinel; the first node is head->next.
    ListNode* head;
    int32_t count;
};

// True when the node's data matches the value.
using ListFinder = bool (*)(const ListNode* node, const void* value);

void listInit(List* list);
void listNodeInit(ListNode* node, void* data);
void listPushFront(List* list, ListNode* node);
ListNode* listPopFront(List* list);
ListNode* listFind(List* list, ListFinder finder, const void* value);
ListNode* listRemoveFirst(List* list, ListFinder finder, const void* value);

// {cursor, current-value, has-more, next, count}. `keep` holds what the
// cursor walks when the enumerator owns it (the registry's snapshots), so the
// values stay valid while the enumerator lives.
struct Enumerator {
    void* cursor;
    void* (*current)(Enumerator* enumerator);
    bool (*hasMore)(Enumerator* enumerator);
    void (*next)(Enumerator* enumerator);
    int32_t count;
    std::shared_ptr<void> keep;
};

// Walks `list` from its first node; the current value is the node's data
// (null at the end). The list must not change while it is walked.
void listEnumInit(Enumerator* enumerator, List* list);

// A null enumerator is fatal ("UNEXPECTED FAILURE NULL enun").
void* EnumCurrent(Enumerator* enumerator);
bool EnumHasMore(Enumerator* enumerator);
void EnumNext(Enumerator* enumerator);
