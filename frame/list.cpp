// The linked list of list.h. Nodes are reached only through their first
// field, the next pointer.
#include "frame/list.h"

#include <cstring>

namespace
{

ListNode **head_of(void *head)
{
    return static_cast<ListNode **>(head);
}

// Orders two keys of the given kind: negative, zero or positive.
int compare_keys(const void *a, const void *b, int16_t kind)
{
    if (kind == LIST_KEY_INT16) {
        int16_t x, y;
        memcpy(&x, a, sizeof x);
        memcpy(&y, b, sizeof y);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (kind == LIST_KEY_INT32) {
        int32_t x, y;
        memcpy(&x, a, sizeof x);
        memcpy(&y, b, sizeof y);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const unsigned char *s = static_cast<const unsigned char *>(a);
    const unsigned char *t = static_cast<const unsigned char *>(b);
    for (int i = 0; i < (uint16_t)kind; i++) {
        int c = s[i], d = t[i];
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (d >= 'A' && d <= 'Z')
            d += 'a' - 'A';
        if (c != d)
            return c - d; // a text that ends first (0) is the smaller
        if (c == 0)
            return 0;
    }
    return 0;
}

} // namespace

void list_add(void *head, void *node, int16_t mode)
{
    ListNode **h = head_of(head);
    ListNode *n = static_cast<ListNode *>(node);
    if (mode == LIST_FRONT) {
        n->next = *h;
        *h = n;
        return;
    }
    ListNode **link = h;
    while (*link)
        link = &(*link)->next;
    *link = n;
    if (mode == LIST_BACK)
        n->next = nullptr;
}

void *list_remove(void *head, const void *which)
{
    ListNode **h = head_of(head);
    if (!*h)
        return nullptr;
    ListNode *first = *h;
    if (which == reinterpret_cast<const void *>(LIST_FIRST)) {
        *h = first->next;
        return first;
    }
    if (which == reinterpret_cast<const void *>(LIST_LAST)) {
        if (!first->next) {
            *h = nullptr;
            return first;
        }
        ListNode *p = first;
        while (p->next->next)
            p = p->next;
        ListNode *last = p->next;
        p->next = nullptr;
        return last;
    }
    for (ListNode **link = h; *link; link = &(*link)->next) {
        if (*link == which) {
            ListNode *n = *link;
            *link = n->next;
            return n;
        }
    }
    return nullptr;
}

void list_insert_sorted(void *head, void *node, uint16_t key_offset, int16_t kind)
{
    ListNode **link = head_of(head);
    ListNode *n = static_cast<ListNode *>(node);
    const char *key = reinterpret_cast<const char *>(n) + key_offset;
    while (*link) {
        const char *other = reinterpret_cast<const char *>(*link) + key_offset;
        if (compare_keys(key, other, kind) <= 0)
            break;
        link = &(*link)->next;
    }
    n->next = *link;
    *link = n;
}
