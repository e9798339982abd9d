// Boundary file sets built byte by byte for the geo tests, so that a test
// can give every byte of a record, ring or tree node it cares about.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "frame/mem.h"
#include "geo/bnd.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "tests/support/support.h"

namespace fix
{

using Ring = std::vector<BndPoint>;

struct Boundary {
    std::string name;
    int32_t number = 0;
    std::vector<Ring> rings;
    BndPoint label{0, 0};
};

// A tree node. Leaf entries name boundaries by index, internal entries name
// nodes by index; node 0 is the root. A box left out is the bounds of the
// boundary (leaf) or of the child node's entries (internal).
struct Entry {
    int target;
    std::optional<BndBox> box;
};
struct Node {
    bool leaf;
    std::vector<Entry> entries;
};

inline void put32(std::string &s, size_t at, int32_t v)
{
    uint8_t b[4];
    put_u32le(b, (uint32_t)v);
    memcpy(&s[at], b, 4);
}
inline void put16(std::string &s, size_t at, int16_t v)
{
    uint8_t b[2];
    put_u16le(b, (uint16_t)v);
    memcpy(&s[at], b, 2);
}
inline void add32(std::string &s, int32_t v)
{
    s.append(4, '\0');
    put32(s, s.size() - 4, v);
}

// A 256-byte file header with the format word and the value at 130.
inline std::string file_header(int32_t value, int16_t word = BND_FORMAT_WORD)
{
    std::string h(BND_FILE_HEADER, '\0');
    memcpy(&h[0], "test boundary file", 18);
    put16(h, 128, word);
    put32(h, 130, value);
    return h;
}

// The 128 bytes that start a record: header, then the unread rest.
inline std::string record_header(const std::string &name, int32_t number, BndPoint label,
                                 int16_t rings)
{
    std::string r(BND_OUTLINE_OFFSET, '\0');
    memcpy(&r[0], name.data(), name.size() < 44 ? name.size() : 44);
    put32(r, 44, number);
    put32(r, 68, label.x);
    put32(r, 72, label.y);
    put16(r, 76, rings);
    return r;
}

inline void add_ring(std::string &s, const Ring &ring)
{
    std::string h(BND_RING_HEADER, '\x55'); // bytes 4-31 are not read
    put32(h, 0, (int32_t)ring.size());
    s += h;
    for (const BndPoint &p : ring) {
        add32(s, p.x);
        add32(s, p.y);
    }
}

inline BndBox bounds(const Boundary &b)
{
    BndBox box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const Ring &r : b.rings)
        for (const BndPoint &p : r) {
            box.x1 = std::min(box.x1, p.x);
            box.y1 = std::min(box.y1, p.y);
            box.x2 = std::max(box.x2, p.x);
            box.y2 = std::max(box.y2, p.y);
        }
    return box;
}

inline BndBox unite(BndBox a, BndBox b)
{
    return BndBox{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2),
                  std::max(a.y2, b.y2)};
}

// .BDY bytes; offsets[i] is the record offset of boundary i.
inline std::string bdy_bytes(const std::vector<Boundary> &bs, std::vector<int32_t> *offsets,
                             int32_t value = 0)
{
    std::string s = file_header(value);
    for (const Boundary &b : bs) {
        offsets->push_back((int32_t)s.size());
        s += record_header(b.name, b.number, b.label, (int16_t)b.rings.size());
        for (const Ring &r : b.rings)
            add_ring(s, r);
    }
    return s;
}

inline BndBox node_box(const std::vector<Node> &nodes, const std::vector<Boundary> &bs, int n);

inline BndBox entry_box(const std::vector<Node> &nodes, const std::vector<Boundary> &bs,
                        const Node &node, const Entry &e)
{
    if (e.box)
        return *e.box;
    return node.leaf ? bounds(bs[e.target]) : node_box(nodes, bs, e.target);
}

inline BndBox node_box(const std::vector<Node> &nodes, const std::vector<Boundary> &bs, int n)
{
    BndBox box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const Entry &e : nodes[n].entries)
        box = unite(box, entry_box(nodes, bs, nodes[n], e));
    return box;
}

// .BDG bytes: header, root entry at 256, then the nodes in order. No nodes:
// a tree root of 0.
inline std::string bdg_bytes(const std::vector<Node> &nodes, const std::vector<Boundary> &bs,
                             const std::vector<int32_t> &offsets)
{
    if (nodes.empty())
        return file_header(0);
    std::string s = file_header(BND_FILE_HEADER);
    int32_t first = BND_FILE_HEADER + BND_TREE_ENTRY;
    auto node_at = [&](int n) { return first + n * BND_TREE_NODE; };
    add32(s, node_at(0));
    BndBox all = node_box(nodes, bs, 0);
    add32(s, all.x1);
    add32(s, all.y1);
    add32(s, all.x2);
    add32(s, all.y2);
    for (const Node &node : nodes) {
        std::string n(BND_TREE_NODE, '\0');
        put16(n, 0, node.leaf ? 1 : 0);
        put16(n, 2, (int16_t)node.entries.size());
        for (size_t i = 0; i < node.entries.size() && i < 4; i++) {
            const Entry &e = node.entries[i];
            size_t at = 4 + i * BND_TREE_ENTRY;
            put32(n, at, node.leaf ? offsets[e.target] : node_at(e.target));
            BndBox b = entry_box(nodes, bs, node, e);
            put32(n, at + 4, b.x1);
            put32(n, at + 8, b.y1);
            put32(n, at + 12, b.x2);
            put32(n, at + 16, b.y2);
        }
        s += n;
    }
    return s;
}

// One leaf for up to four boundaries, else a root over leaves of four.
inline std::vector<Node> flat_tree(size_t count)
{
    std::vector<Node> nodes;
    if (count == 0)
        return nodes;
    if (count <= 4) {
        Node leaf{true, {}};
        for (size_t i = 0; i < count; i++)
            leaf.entries.push_back({(int)i, {}});
        return {leaf};
    }
    nodes.push_back(Node{false, {}});
    for (size_t i = 0; i < count; i += 4) {
        Node leaf{true, {}};
        for (size_t j = i; j < count && j < i + 4; j++)
            leaf.entries.push_back({(int)j, {}});
        nodes[0].entries.push_back({(int)nodes.size(), {}});
        nodes.push_back(leaf);
    }
    return nodes;
}

// An empty index of 41-byte character keys.
inline std::string bda_bytes()
{
    std::string s(1024, '\0');
    put32(s, 0, 1);
    put32(s, 4, 2);
    put16(s, 12, 41);
    put16(s, 14, 504 / 49);
    put16(s, 16, 0);
    put16(s, 18, 49);
    memcpy(&s[24], "NAME", 4);
    return s;
}

// An empty table with one character field NAME of 40 bytes.
inline std::string bdt_bytes()
{
    std::string s(32, '\0');
    s[0] = 0x03;
    s[1] = 100;
    s[2] = 1;
    s[3] = 1;
    put16(s, 8, 32 + 32 + 2);
    put16(s, 10, 41);
    std::string f(32, '\0');
    memcpy(&f[0], "NAME", 4);
    f[11] = 'C';
    f[16] = 40;
    s += f;
    s += std::string("\x0d\x00\x1a", 3);
    return s;
}

inline void write(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

// Writes root.BDY, .BDG, .BDA and (unless left out) .BDT in the current
// directory; the tree is flat_tree unless given.
inline void write_set(const std::string &root, const std::vector<Boundary> &bs,
                      std::optional<std::vector<Node>> nodes = {}, bool with_bdt = true)
{
    std::vector<int32_t> offsets;
    write(root + ".BDY", bdy_bytes(bs, &offsets, (int32_t)bs.size()));
    write(root + ".BDG", bdg_bytes(nodes ? *nodes : flat_tree(bs.size()), bs, offsets));
    write(root + ".BDA", bda_bytes());
    if (with_bdt)
        write(root + ".BDT", bdt_bytes());
}

inline Ring square(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return Ring{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}};
}

// A test of boundary sets: the block cache empty and whole-file images on
// at the start; at the end no allocation failure pending and images on
// again.
class BndFileTest : public HeadlessTest
{
  protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        bnd_cache_reset();
        bnd_use_image = 1;
    }
    void TearDown() override
    {
        mem_fail_next(0);
        bnd_use_image = 1;
        HeadlessTest::TearDown();
    }
};

// The same with one set of its own, closed at the end if the test left it
// open.
class SetTest : public BndFileTest
{
  protected:
    void TearDown() override
    {
        if (open)
            bnd_close(&set);
        BndFileTest::TearDown();
    }
    BoundarySet set;
    bool open = false;
};

} // namespace fix
