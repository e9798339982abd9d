// Allocation of mem.h. Blocks come from the C heap; the 16-bit size limit
// of the original machine is kept so that callers see the same failures.
#include "frame/mem.h"

#include <cstdlib>
#include <cstring>

#include "frame/abort.h"

int16_t mem_no_abort;

namespace
{

void (*failure_notice)(MemCaller caller);
int fail_countdown; // 0: no failure armed
long live_blocks;

// True when a test asked this allocation to fail.
bool forced_failure(void)
{
    if (fail_countdown <= 0)
        return false;
    return --fail_countdown == 0;
}

void *failed(MemCaller caller)
{
    if (mem_no_abort)
        return nullptr;
    if (failure_notice)
        failure_notice(caller);
    app_abort(APP_ABORT_NO_MEMORY);
}

} // namespace

void *mem_alloc(uint16_t n)
{
    void *p = forced_failure() ? nullptr : malloc(n ? n : 1);
    if (!p)
        return failed(MEM_FROM_ALLOC);
    live_blocks++;
    return p;
}

void *mem_calloc(uint16_t count, uint16_t size)
{
    uint32_t total = (uint32_t)count * size;
    bool fail = forced_failure() || total > 0xFFFF;
    void *p = fail ? nullptr : calloc(total ? total : 1, 1);
    if (!p)
        return failed(MEM_FROM_CALLOC);
    live_blocks++;
    return p;
}

char *mem_copy_text(const char *text, size_t n)
{
    if (!text)
        return nullptr;
    n = strnlen(text, n < 0xFFFE ? n : 0xFFFE);
    char *p = static_cast<char *>(mem_alloc((uint16_t)(n + 1)));
    if (!p)
        return nullptr; // only while mem_no_abort is set
    memcpy(p, text, n);
    p[n] = 0;
    return p;
}

void mem_free(void *p)
{
    if (p)
        live_blocks--;
    free(p);
}

void mem_set_failure_notice(void (*notice)(MemCaller caller))
{
    failure_notice = notice;
}

void mem_fail_next(int nth)
{
    fail_countdown = nth > 0 ? nth : 0;
}

long mem_live_blocks(void)
{
    return live_blocks;
}
