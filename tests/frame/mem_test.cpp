// Allocation: 16-bit sizes, the failure notice and the abort, mem_no_abort.
#include <gtest/gtest.h>

#include <vector>

#include "frame/app.h"
#include "frame/mem.h"

namespace
{

// Checks the allocator's size limit, its failure path and its text copy. A failed allocation calls
// the installed notice, which appends the caller to this vector, and then throws AppAbort, which
// abort_code turns into a number to compare. The fixture clears the vector and resets the
// allocator's global switches around each test, so an armed failure or a set mem_no_abort can't
// carry over into the next one.
std::vector<MemCaller> notices;

void record_notice(MemCaller caller)
{
    notices.push_back(caller);
}

class MemTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        notices.clear();
        mem_set_failure_notice(record_notice);
        mem_no_abort = 0;
        mem_fail_next(0);
    }
    void TearDown() override
    {
        mem_set_failure_notice(nullptr);
        mem_no_abort = 0;
        mem_fail_next(0);
    }
};

// Runs f and returns the abort code it left with, or 0.
template <typename F> int abort_code(F f)
{
    // Only AppAbort is caught; another exception passes through and fails the test.
    try {
        f();
    } catch (const AppAbort &a) {
        return a.code;
    }
    return 0;
}

TEST_F(MemTest, SizesUpTo65535Succeed)
{
    unsigned char *p = static_cast<unsigned char *>(mem_calloc(255, 257)); // 65,535
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 65535; i++)
        ASSERT_EQ(p[i], 0) << i;
    mem_free(p);
    void *q = mem_alloc(65535);
    ASSERT_NE(q, nullptr);
    mem_free(q);
    // Zero sizes still give a block to free.
    void *z = mem_alloc(0);
    EXPECT_NE(z, nullptr);
    mem_free(z);
    z = mem_calloc(0, 10);
    EXPECT_NE(z, nullptr);
    mem_free(z);
    mem_free(nullptr);
    EXPECT_TRUE(notices.empty());
}

TEST_F(MemTest, CallocAbove65535FailsAndAborts)
{
    // The products are 90,000, 65,536, 4,294,836,225 and 65,536. Cut to 16 bits they would be
    // 24,464, 0, 1 and 0, sizes that could be met, so the check must come before any such cut.
    static const struct {
        uint16_t count, size;
    } cases[] = {{300, 300}, {256, 256}, {65535, 65535}, {2, 32768}};
    for (const auto &c : cases) {
        notices.clear();
        EXPECT_EQ(abort_code([&] { mem_calloc(c.count, c.size); }), APP_ABORT_NO_MEMORY)
            << c.count << " x " << c.size;
        EXPECT_EQ(notices, std::vector<MemCaller>{MEM_FROM_CALLOC});
    }
}

TEST_F(MemTest, FailNextCountsAllocations)
{
    // mem_alloc and mem_calloc share one countdown: a and b use up two, and the third call fails.
    mem_fail_next(3);
    void *a = mem_alloc(8);
    void *b = mem_calloc(2, 4);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(abort_code([] { mem_alloc(8); }), APP_ABORT_NO_MEMORY);
    EXPECT_EQ(notices, std::vector<MemCaller>{MEM_FROM_ALLOC});
    void *c = mem_alloc(8); // disarmed after firing
    EXPECT_NE(c, nullptr);
    mem_free(a);
    mem_free(b);
    mem_free(c);

    mem_fail_next(1);
    // Zero cancels the failure armed just above, so the count of notices stays at the one from
    // before.
    mem_fail_next(0);
    void *d = mem_alloc(8);
    EXPECT_NE(d, nullptr);
    mem_free(d);
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(MemTest, NoAbortReturnsNullSilently)
{
    mem_no_abort = 1;
    mem_fail_next(1);
    EXPECT_EQ(mem_alloc(16), nullptr);
    mem_fail_next(1);
    EXPECT_EQ(mem_calloc(4, 4), nullptr);
    // Nothing is armed here: 90,000 bytes fails by size alone, and mem_no_abort covers that too.
    EXPECT_EQ(mem_calloc(300, 300), nullptr);
    EXPECT_TRUE(notices.empty());
}

TEST_F(MemTest, WithoutNoticeStillAborts)
{
    mem_set_failure_notice(nullptr);
    mem_fail_next(1);
    EXPECT_EQ(abort_code([] { mem_alloc(1); }), APP_ABORT_NO_MEMORY);
}

TEST_F(MemTest, CopyTextTakesAtMostNCharacters)
{
    const struct {
        const char *text;
        size_t n;
        const char *want; // null: no copy
    } cases[] = {
        {"MAPS", SIZE_MAX, "MAPS"}, {"MAPS", 2, "MA"},  {"MAPS", 0, ""},
        {"MA\nPS", 2, "MA"},        {"", SIZE_MAX, ""}, {nullptr, 5, nullptr},
    };
    // Taken before the loop so that a copy left unfreed, or a block made for the null text, shows
    // as a difference at the end.
    long live = mem_live_blocks();
    for (const auto &c : cases) {
        char *copy = mem_copy_text(c.text, c.n);
        if (!c.want) {
            EXPECT_EQ(copy, nullptr);
            continue;
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.want);
        EXPECT_NE(copy, c.text);
        mem_free(copy);
    }
    EXPECT_EQ(mem_live_blocks(), live);
}

} // namespace
