// The linked list of list.h. Nodes are reached only through their first
// field, the next pointer.
#include "frame/list.h"

#include <cstring>

#include "platform/ascii.h"

namespace
{

// A head variable and a node's first field may be of any node pointer
// type, so both are read and written as bytes: through a ListNode pointer
// they would be objects of another type, which the compiler may assume are
// never changed by the list.
ListNode *load(const void *link)
{
    ListNode *p;
    memcpy(&p, link, sizeof p);
    return p;
}

void store(void *link, ListNode *p)
{
    memcpy(link, &p, sizeof p);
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
    return ascii_compare_folded(static_cast<const char *>(a), static_cast<const char *>(b),
                                (uint16_t)kind);
}

} // namespace

void list_add(void *head, void *node, int16_t mode)
{
    ListNode *n = static_cast<ListNode *>(node);
    if (mode == LIST_FRONT) {
        store(n, load(head));
        store(head, n);
        return;
    }
    void *link = head;
    while (ListNode *p = load(link))
        link = p;
    store(link, n);
    if (mode == LIST_BACK)
        store(n, nullptr);
}

void *list_remove(void *head, const void *which)
{
    ListNode *first = load(head);
    if (!first)
        return nullptr;
    if (which == reinterpret_cast<const void *>(LIST_FIRST)) {
        store(head, load(first));
        return first;
    }
    if (which == reinterpret_cast<const void *>(LIST_LAST)) {
        if (!load(first)) {
            store(head, nullptr);
            return first;
        }
        ListNode *p = first;
        while (load(load(p)))
            p = load(p);
        ListNode *last = load(p);
        store(p, nullptr);
        return last;
    }
    for (void *link = head; ListNode *n = load(link); link = n) {
        if (n == which) {
            store(link, load(n));
            return n;
        }
    }
    return nullptr;
}

void list_insert_sorted(void *head, void *node, uint16_t key_offset, int16_t kind)
{
    ListNode *n = static_cast<ListNode *>(node);
    const char *key = reinterpret_cast<const char *>(n) + key_offset;
    void *link = head;
    while (ListNode *p = load(link)) {
        const char *other = reinterpret_cast<const char *>(p) + key_offset;
        if (compare_keys(key, other, kind) <= 0)
            break;
        link = p;
    }
    store(n, load(link));
    store(link, n);
}
