// The singly linked list.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "frame/list.h"

namespace
{

struct Node {
    Node *next;
    int16_t small;
    int32_t big;
    char text[16];
    int id;
};

const void *FIRST = reinterpret_cast<const void *>(LIST_FIRST);
const void *LAST = reinterpret_cast<const void *>(LIST_LAST);

std::vector<int> ids(Node *head)
{
    std::vector<int> v;
    for (Node *n = head; n && v.size() < 100; n = n->next) // 100: a loop shows as a long list
        v.push_back(n->id);
    return v;
}

// A pool of nodes with ids 1..n, unlinked (next points at a marker so that
// a missing store is seen).
struct Pool {
    std::vector<Node> nodes;
    explicit Pool(int n) : nodes(n)
    {
        for (int i = 0; i < n; i++) {
            nodes[i] = Node{};
            nodes[i].id = i + 1;
            nodes[i].next = reinterpret_cast<Node *>(&nodes);
        }
    }
    Node *operator[](int id) { return &nodes[id - 1]; }
};

TEST(ListTest, AddFrontBackAndChain)
{
    Pool p(6);
    Node *head = nullptr;
    list_add(&head, p[1], LIST_BACK);
    EXPECT_EQ(p[1]->next, nullptr);
    list_add(&head, p[2], LIST_FRONT);
    list_add(&head, p[3], LIST_BACK);
    EXPECT_EQ(ids(head), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(p[3]->next, nullptr);

    // A chain of three (4 -> 5 -> 6) appended keeps its links.
    p[4]->next = p[5];
    p[5]->next = p[6];
    p[6]->next = nullptr;
    list_add(&head, p[4], LIST_CHAIN);
    EXPECT_EQ(ids(head), (std::vector<int>{2, 1, 3, 4, 5, 6}));

    // Chaining into an empty list makes the chain the list.
    Node *other = nullptr;
    Pool q(2);
    q[1]->next = q[2];
    q[2]->next = nullptr;
    list_add(&other, q[1], LIST_CHAIN);
    EXPECT_EQ(ids(other), (std::vector<int>{1, 2}));
}

TEST(ListTest, RemoveCases)
{
    static const struct {
        const char *what;
        int count;    // nodes in the list 1..count
        int which;    // -1 first, -2 last, else a node id (0: a node not in the list)
        int returned; // id, 0 for null
        std::vector<int> left;
    } cases[] = {
        {"first of empty", 0, -1, 0, {}},    {"last of empty", 0, -2, 0, {}},
        {"node of empty", 0, 0, 0, {}},      {"first of one", 1, -1, 1, {}},
        {"last of one", 1, -2, 1, {}},       {"first of three", 3, -1, 1, {2, 3}},
        {"last of three", 3, -2, 3, {1, 2}}, {"last of two", 2, -2, 2, {1}},
        {"head node", 3, 1, 1, {2, 3}},      {"middle node", 3, 2, 2, {1, 3}},
        {"tail node", 3, 3, 3, {1, 2}},      {"stranger", 3, 0, 0, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pool p(4);
        Node *head = nullptr;
        for (int i = 1; i <= c.count; i++)
            list_add(&head, p[i], LIST_BACK);
        const void *which = c.which == -1   ? FIRST
                            : c.which == -2 ? LAST
                            : c.which == 0  ? p[4]
                                            : p[c.which];
        Node *before_next = c.returned ? p[c.returned]->next : nullptr;
        void *got = list_remove(&head, which);
        EXPECT_EQ(got, c.returned ? p[c.returned] : nullptr);
        EXPECT_EQ(ids(head), c.left);
        if (c.returned) {
            EXPECT_EQ(p[c.returned]->next, before_next); // its own link is left alone
        }
    }
}

TEST(ListTest, SortedIntegersPutTheNewestFirstAmongEquals)
{
    static const struct {
        int16_t kind;
        std::vector<int32_t> keys; // inserted in this order, ids 1, 2, ...
        std::vector<int> order;
    } cases[] = {
        {LIST_KEY_INT16, {5, 3, 5}, {2, 3, 1}},
        {LIST_KEY_INT16, {-1, -32768, 32767, 0}, {2, 1, 4, 3}},
        {LIST_KEY_INT32, {70000, -70000, 70000, 1}, {2, 4, 3, 1}},
        {LIST_KEY_INT32, {1, 2, 3}, {1, 2, 3}},
        {LIST_KEY_INT32, {3, 2, 1}, {3, 2, 1}},
    };
    for (const auto &c : cases) {
        Pool p((int)c.keys.size());
        Node *head = nullptr;
        for (size_t i = 0; i < c.keys.size(); i++) {
            Node *n = p[(int)i + 1];
            n->small = (int16_t)c.keys[i];
            n->big = c.keys[i];
            uint16_t off = c.kind == LIST_KEY_INT16 ? offsetof(Node, small) : offsetof(Node, big);
            list_insert_sorted(&head, n, off, c.kind);
        }
        EXPECT_EQ(ids(head), c.order) << "kind " << c.kind;
        EXPECT_EQ(p[c.order.back()]->next, nullptr);
    }
}

TEST(ListTest, SortedTextsIgnoreCaseOverTheirLength)
{
    static const struct {
        int16_t kind;
        std::vector<const char *> texts;
        std::vector<int> order;
    } cases[] = {
        // Equal without regard to case: the newer first.
        {12, {"Main.GEO", "MAIN.GEO"}, {2, 1}},
        // A text that ends first is the smaller.
        {12, {"MAIN.GEO", "MAIN"}, {2, 1}},
        // '_' (5Fh) is below 'a' (61h), though above 'A' (41h).
        {12, {"MAINA", "MAIN_X"}, {2, 1}},
        // Only the first n characters count: equal over 3.
        {3, {"ABCz", "abcA"}, {2, 1}},
        {12, {"b", "C", "a"}, {3, 1, 2}},
        // Bytes above 7Fh are unsigned: after every letter.
        {12, {"\xE9t\xE9", "zz", "Z"}, {3, 2, 1}},
    };
    for (const auto &c : cases) {
        Pool p((int)c.texts.size());
        Node *head = nullptr;
        for (size_t i = 0; i < c.texts.size(); i++) {
            Node *n = p[(int)i + 1];
            strcpy(n->text, c.texts[i]);
            list_insert_sorted(&head, n, offsetof(Node, text), c.kind);
        }
        EXPECT_EQ(ids(head), c.order) << c.texts[0] << " kind " << c.kind;
    }
}

} // namespace
