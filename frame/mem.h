// Allocation. mem_alloc and mem_calloc never return null to an ordinary
// caller: on failure the program's out-of-memory notice runs (orbutil: the
// message on the prompt line and a key wait; orbglyph: the message on the
// console and a key wait) and the operation aborts with APP_ABORT_NO_MEMORY.
// While mem_no_abort is non-zero a failure returns null instead, silently.
// Sizes are 16-bit, as on the original machine: a mem_calloc whose product
// exceeds 65,535 bytes fails.
#pragma once

#include <cstddef>
#include <cstdint>

extern int16_t mem_no_abort;

void *mem_alloc(uint16_t n);
void *mem_calloc(uint16_t count, uint16_t size);
void mem_free(void *p); // null is ignored
// A copy of text, at most its first n characters (and at most 65,534), in a
// new block from mem_alloc; null for null.
char *mem_copy_text(const char *text, size_t n = SIZE_MAX);

// A block from mem_alloc or mem_calloc, given back with mem_free when the
// holder goes out of scope (also when an abort passes through), unless it
// was released to a new owner first.
template <typename T> struct HeldBlock {
    T *p = nullptr;
    HeldBlock() = default;
    explicit HeldBlock(void *block) : p(static_cast<T *>(block)) {}
    HeldBlock(const HeldBlock &) = delete;
    HeldBlock &operator=(const HeldBlock &) = delete;
    ~HeldBlock() { mem_free(p); }
    T *operator->() const { return p; }
    // Holds block instead, giving back the one held before.
    void reset(void *block = nullptr)
    {
        mem_free(p);
        p = static_cast<T *>(block);
    }
    // The block, which the holder no longer frees.
    T *release()
    {
        T *q = p;
        p = nullptr;
        return q;
    }
};
using HeldText = HeldBlock<char>;

enum MemCaller { MEM_FROM_ALLOC, MEM_FROM_CALLOC };
// The program's out-of-memory notice: shows the message for that caller and
// waits for a key. Without one set, nothing is shown.
void mem_set_failure_notice(void (*notice)(MemCaller caller));

// Tests: the nth allocation from now (1 = the next) fails; 0 disarms.
void mem_fail_next(int nth);
// Tests: blocks from mem_alloc and mem_calloc not yet given to mem_free.
long mem_live_blocks(void);
