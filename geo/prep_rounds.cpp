// Pass 1 of Prepare in rounds, and the table of runs that pass 2 looks its
// rows up in (geo/prep_int.h).
//
// Pass 1 works in rounds of at most PREP_ROUND_MAX taken boundaries:
//
//   1. walk the .BDA on and note each taken boundary's record offset;
//   2. read the round's record headers in ascending offset order, so that
//      neighbouring headers come out of the same cache block instead of one
//      read of the file each (the .BDA is in name order, the records are
//      not);
//   3. in .BDA order: show each boundary, find its parent and make its key;
//   4. insert the round's keys into cur in descending order.
//
// What the operation shows and the rows it writes are those of taking the
// boundaries one by one: only the order of the header reads differs, and a
// header that cannot be read fails the operation when its turn comes in
// step 3, as does a failed walk after the boundaries before it. The index
// holds the same keys whatever the order of insertion; keys in descending
// order go into the first leaf of the index's page path, where keys in
// .BDA order would move to another leaf at almost every insertion, and a
// leaf split that way writes the page it gives up once (in ascending order
// each leaf would be written twice).
//
// The run table: one walk of the level below collects, for every parent
// number, the run of its keys (where it starts in the walk, how many keys
// and the last one's first row), so that pass 2 finds each row's children
// without walking that index again.
#include "geo/prep_int.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/abort.h"
#include "frame/mem.h"
#include "geo/bnd.h"
#include "geo/search.h"
#include "platform/bytes.h"
#include "ui/screen.h"

namespace
{

// ---- Runs ------------------------------------------------------------------------

PrepRun *run_slot(const PrepRunTable *t, int32_t i)
{
    return &t->chunks[i >> PREP_RUN_CHUNK_BITS][i & (PREP_RUN_CHUNK - 1)];
}

// A table of capacity free slots; memory comes from mem_calloc (a failure
// aborts the usual way, after *t holds what was obtained).
void runs_init(PrepRunTable *t, int32_t capacity)
{
    prep_runs_free(t);
    int32_t chunks = capacity / PREP_RUN_CHUNK;
    t->chunks = static_cast<PrepRun **>(
        mem_calloc((uint16_t)(chunks > 0xFFFF ? 0xFFFF : chunks), (uint16_t)sizeof(PrepRun *)));
    for (int32_t c = 0; c < chunks; c++) {
        t->chunks[c] = static_cast<PrepRun *>(mem_calloc(PREP_RUN_CHUNK, sizeof(PrepRun)));
        t->capacity += PREP_RUN_CHUNK;
    }
}

int32_t run_hash(int32_t parent, int32_t capacity)
{
    return (int32_t)(((uint32_t)parent * 2654435761u) & (uint32_t)(capacity - 1));
}

// The slot of parent: its run, or the free slot where it would go.
PrepRun *slot_of(const PrepRunTable *t, int32_t parent)
{
    for (int32_t i = run_hash(parent, t->capacity);; i = (i + 1) & (t->capacity - 1)) {
        PrepRun *r = run_slot(t, i);
        if (r->count == 0 || r->parent == parent)
            return r;
    }
}

// Moves the runs of t into a table twice as large, made in bigger (which
// holds it while it is made, for the recovery point to free).
void runs_grow(PrepRunTable *t, PrepRunTable *bigger)
{
    runs_init(bigger, t->capacity * 2);
    for (int32_t i = 0; i < t->capacity; i++) {
        PrepRun *r = run_slot(t, i);
        if (r->count)
            *slot_of(bigger, r->parent) = *r;
    }
    bigger->used = t->used;
    prep_runs_free(t);
    *t = *bigger;
    *bigger = PrepRunTable{};
}

// ---- Rounds --------------------------------------------------------------------

PrepTaken &taken_at(PrepRound *round, int32_t seq)
{
    return round->taken[seq / PREP_TAKEN_CHUNK][seq % PREP_TAKEN_CHUNK];
}

PrepOrder &order_at(PrepRound *round, int32_t i)
{
    return round->order[i / PREP_ORDER_CHUNK][i % PREP_ORDER_CHUNK];
}

void round_add(PrepRound *round, int32_t recno)
{
    int32_t seq = round->count;
    if (!round->taken[seq / PREP_TAKEN_CHUNK])
        round->taken[seq / PREP_TAKEN_CHUNK] =
            static_cast<PrepTaken *>(mem_alloc(PREP_TAKEN_CHUNK * sizeof(PrepTaken)));
    if (!round->order[seq / PREP_ORDER_CHUNK])
        round->order[seq / PREP_ORDER_CHUNK] =
            static_cast<PrepOrder *>(mem_alloc(PREP_ORDER_CHUNK * sizeof(PrepOrder)));
    PrepTaken &t = taken_at(round, seq);
    memset(&t, 0, sizeof t);
    t.recno = recno;
    order_at(round, seq) = PrepOrder{recno, seq};
    round->count++;
}

// The first eight bytes of a key as one number that orders as they do.
uint64_t key_head(const PrepKey &k)
{
    uint64_t v;
    memcpy(&v, &k, sizeof v);
    return __builtin_bswap64(v);
}

// The index's byte order; the first eight bytes decide most comparisons.
bool key_less(const PrepKey &a, const PrepKey &b)
{
    uint64_t x = key_head(a), y = key_head(b);
    if (x != y)
        return x < y;
    constexpr size_t HEAD = sizeof x;
    return ndx_compare_bytes(reinterpret_cast<const uint8_t *>(&a) + HEAD,
                             reinterpret_cast<const uint8_t *>(&b) + HEAD, sizeof a - HEAD) < 0;
}

bool order_less(const PrepOrder &a, const PrepOrder &b)
{
    return a.recno != b.recno ? a.recno < b.recno : a.seq < b.seq;
}

int32_t chunk_length(const PrepRound *round, int32_t c, int32_t per_chunk)
{
    return std::min(per_chunk, round->count - c * per_chunk);
}

// Step 2: every header of the round, chunk by chunk sorted by offset and
// the chunks merged (a heap of their heads, smallest offset on top).
void read_headers(PrepRound *round, BndFile *bdy, int32_t first_row)
{
    int chunks = (int)((round->count + PREP_ORDER_CHUNK - 1) / PREP_ORDER_CHUNK);
    int32_t at[PREP_ORDER_CHUNKS], end[PREP_ORDER_CHUNKS];
    int heap[PREP_ORDER_CHUNKS];
    int live = 0;
    for (int c = 0; c < chunks; c++) {
        at[c] = 0;
        end[c] = chunk_length(round, c, PREP_ORDER_CHUNK);
        std::sort(round->order[c], round->order[c] + end[c],
                  [](const PrepOrder &a, const PrepOrder &b) { return order_less(a, b); });
        heap[live++] = c;
    }
    auto later = [&](int a, int b) {
        return order_less(round->order[b][at[b]], round->order[a][at[a]]);
    };
    std::make_heap(heap, heap + live, later);
    while (live > 0) {
        std::pop_heap(heap, heap + live, later);
        int c = heap[live - 1];
        PrepTaken &t = taken_at(round, round->order[c][at[c]].seq);
        BoundaryHeader header;
        t.readable = bnd_read_header(bdy, t.recno, &header);
        put_u32le(t.key.parent, 0);
        memcpy(t.key.name, header.name, strnlen(header.name, sizeof t.key.name));
        put_u32le(t.key.number, (uint32_t)header.number);
        put_u32le(t.key.first_row, (uint32_t)first_row);
        t.label = header.label;
        if (++at[c] < end[c]) {
            // The chunk's next entry comes up within a few turns; its
            // place in the round is far from this one's.
            __builtin_prefetch(&taken_at(round, round->order[c][at[c]].seq), 1);
            std::push_heap(heap, heap + live, later);
        } else {
            live--;
        }
    }
}

// Step 3.
void place_round(PrepBuild *b, int i, bool with_high)
{
    PrepRound *round = &b->round;
    for (int32_t seq = 0; seq < round->count; seq++) {
        PrepTaken &t = taken_at(round, seq);
        if (!t.readable)
            prep_fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDY", b->low.root);
        int32_t parent = with_high ? bnd_find_containing(&b->high, t.label) : 0;
        prep_show_boundary(b, i, t.key.name, strnlen(t.key.name, sizeof t.key.name),
                           with_high && parent == 0);
        put_u32le(t.key.parent, (uint32_t)parent);
    }
}

// Step 4: the keys, chunk by chunk sorted and the chunks merged greatest
// first.
void insert_round(PrepBuild *b, int i)
{
    PrepRound *round = &b->round;
    int chunks = (int)((round->count + PREP_TAKEN_CHUNK - 1) / PREP_TAKEN_CHUNK);
    int32_t left[PREP_ROUND_CHUNKS];
    // Each chunk's greatest key left, with its first eight bytes at hand.
    struct Head {
        uint64_t head;
        int chunk;
    };
    Head heap[PREP_ROUND_CHUNKS];
    int live = 0;
    auto taken_less = [](const PrepTaken &x, const PrepTaken &y) { return key_less(x.key, y.key); };
    auto tail = [&](int c) -> const PrepKey & { return round->taken[c][left[c] - 1].key; };
    for (int c = 0; c < chunks; c++) {
        left[c] = chunk_length(round, c, PREP_TAKEN_CHUNK);
        std::sort(round->taken[c], round->taken[c] + left[c], taken_less);
        heap[live++] = Head{key_head(tail(c)), c};
    }
    auto lower = [&](const Head &x, const Head &y) {
        if (x.head != y.head)
            return x.head < y.head;
        return key_less(tail(x.chunk), tail(y.chunk));
    };
    std::make_heap(heap, heap + live, lower);
    while (live > 0) {
        std::pop_heap(heap, heap + live, lower);
        int c = heap[live - 1].chunk;
        if (ndx_insert(b->cur, &tail(c), 1) != DBF_OK)
            prep_fail_with(APP_ABORT_PREPARE, "Error writing local index file %s",
                           b->chain[i].temp_index);
        if (--left[c] > 0) {
            heap[live - 1].head = key_head(tail(c));
            std::push_heap(heap, heap + live, lower);
        } else {
            live--;
        }
    }
}

} // namespace

void prep_show_boundary(PrepBuild *b, int i, const char *name, size_t n, bool warn)
{
    // "Processing boundary <name>", put together without a format.
    static const char LEAD[] = "Processing boundary <";
    constexpr size_t LEAD_LENGTH = sizeof LEAD - 1;
    char text[PREP_MESSAGE_SIZE];
    static_assert(LEAD_LENGTH + sizeof(PrepKey::name) + 2 <= sizeof text, "the prompt fits");
    if (n > sizeof(PrepKey::name))
        n = sizeof(PrepKey::name);
    memcpy(text, LEAD, LEAD_LENGTH);
    memcpy(text + LEAD_LENGTH, name, n);
    memcpy(text + LEAD_LENGTH + n, ">", 2);
    msg_prompt(text, attr_normal);
    if (warn) {
        char warning[PREP_MESSAGE_SIZE];
        snprintf(warning, sizeof warning, "** WARNING:  %.*s not in any %s boundaries **", (int)n,
                 name, b->chain[i + 1].label);
        msg_error(warning);
    }
}

void prep_runs_free(PrepRunTable *t)
{
    if (t->chunks) {
        for (int32_t c = 0; c < t->capacity / PREP_RUN_CHUNK; c++)
            mem_free(t->chunks[c]);
        mem_free(t->chunks);
    }
    *t = PrepRunTable{};
}

const PrepRun *prep_runs_find(const PrepRunTable *t, int32_t parent)
{
    return slot_of(t, parent);
}

void prep_runs_start(PrepRunsMaker *m, PrepRunTable *t, PrepRunTable *spare)
{
    runs_init(t, PREP_RUN_CHUNK);
    *m = PrepRunsMaker{t, spare, 0, 0, nullptr};
}

void prep_runs_add(PrepRunsMaker *m, const PrepKey &key)
{
    PrepRunTable *t = m->table;
    int32_t parent = get_i32le(key.parent);
    int32_t first = get_i32le(key.first_row);
    if (m->total > 0 && parent == m->last_parent) {
        if (m->open_run) {
            m->open_run->count++;
            m->open_run->first = first;
        }
    } else {
        m->last_parent = parent;
        if ((t->used + 1) * 2 > t->capacity)
            runs_grow(t, m->spare);
        PrepRun *r = slot_of(t, parent);
        // A parent met again after other parents (an index out of order)
        // keeps its first run: the skipping rule stops there.
        if (r->count == 0) {
            *r = PrepRun{parent, m->total, 1, first};
            t->used++;
            m->open_run = r;
        } else {
            m->open_run = nullptr;
        }
    }
    m->total++;
}

int32_t prep_runs_collect(PrepBuild *b, IndexFile *prev)
{
    PrepRunsMaker m;
    prep_runs_start(&m, &b->runs, &b->runs_spare);
    PrepKey pk;
    int32_t recno;
    if (ndx_rewind(prev) != DBF_OK)
        prep_fail("Error reading local index file", APP_ABORT_PREPARE);
    int16_t rc;
    while ((rc = ndx_next(prev, &pk, &recno)) == DBF_OK)
        prep_runs_add(&m, pk);
    if (rc != NDX_END && rc != NDX_EMPTY_PAGE)
        prep_fail("Error reading local index file", APP_ABORT_PREPARE);
    return m.total;
}

void prep_round_free(PrepRound *round)
{
    for (PrepTaken *&c : round->taken) {
        mem_free(c);
        c = nullptr;
    }
    for (PrepOrder *&c : round->order) {
        mem_free(c);
        c = nullptr;
    }
    round->count = 0;
}

int32_t prep_collect_level(PrepBuild *b, int i, bool with_high)
{
    // A level whose searches read nothing is taken whole, unless it is too
    // large for that.
    if (!with_high || b->high.decoded) {
        int32_t taken = prep_collect_whole(b, i, with_high);
        if (taken >= 0)
            return taken;
    }
    BoundarySet *low = &b->low;
    IndexFile *bda = low->bda_index;
    const int32_t first_row = prep_row_count(b) + 1;
    uint8_t key[NDX_MAX_KEY_LENGTH + 2] = {};
    int32_t recno;
    int32_t taken = 0;

    bnd_read_bda_whole(low);
    if (ndx_rewind(bda) != DBF_OK)
        prep_fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDA", low->root);
    for (bool walked = false; !walked;) {
        bool damaged = false;
        while (b->round.count < PREP_ROUND_MAX) {
            int16_t rc = ndx_next(bda, key, &recno);
            if (rc == NDX_END || rc == NDX_EMPTY_PAGE) {
                walked = true;
                break;
            }
            // A walk that fails is a damaged index, not the end of the level.
            if (rc != DBF_OK) {
                damaged = true;
                break;
            }
            if (!prep_key_taken(key))
                continue;
            taken++;
            round_add(&b->round, recno);
        }
        read_headers(&b->round, &low->bdy_file, first_row);
        place_round(b, i, with_high);
        if (damaged)
            prep_fail_with(APP_ABORT_PREPARE, "Error reading boundary file %s.BDA", low->root);
        insert_round(b, i);
        prep_round_free(&b->round);
    }
    return taken;
}
