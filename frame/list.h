// The one singly linked list of the programs. A node is any record whose
// first field is the pointer to the next node; a list is a head variable
// holding the first node (null when empty). The list never allocates or
// frees: callers own the nodes.
#pragma once

#include <cstdint>

struct ListNode {
    ListNode *next;
};

enum { LIST_FRONT = 1, LIST_BACK = 2, LIST_CHAIN = 3 };
enum { LIST_FIRST = 1, LIST_LAST = 2 };
// Key kinds of list_insert_sorted; any other value n is a text key compared
// case-insensitively over at most n characters.
enum { LIST_KEY_INT16 = 2, LIST_KEY_INT32 = 4 };

// head is the address of the head variable (any node pointer type).
void list_add(void *head, void *node, int16_t mode);
// which is LIST_FIRST, LIST_LAST or a node pointer; returns the node taken
// out, or null.
void *list_remove(void *head, const void *which);
void list_insert_sorted(void *head, void *node, uint16_t key_offset, int16_t kind);
