// The side-by-side harness: options, reports, differences (bench/harness.h).
#include "bench/harness.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace
{

constexpr int DIFFERENCES_SHOWN = 10;
// Counts the differences that are not printed as well, since bench_status tests it for nonzero.
long differences = 0;

// The value of "--name=..." in a, or null.
const char *option_value(const std::string &a, const char *name)
{
    size_t n = strlen(name);
    // The "--" test comes first because compare at offset 2 throws on a shorter string. For name
    // "seed", n is 4: "--seed=7" has its '=' at index 6 and its value at 7. "--seed=" passes too
    // and yields an empty text.
    if (a.compare(0, 2, "--") != 0 || a.compare(2, n, name) != 0 || a.size() < n + 3 ||
        a[n + 2] != '=')
        return nullptr;
    // Points into a, so the result is good only while that string lives unchanged.
    return a.c_str() + n + 3;
}

long positive(const char *text, const char *name)
{
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // Empty text needs its own test, as strtol then leaves end on the terminating NUL; "12x" is
    // caught by *end.
    if (!*text || *end || v < 1) {
        fprintf(stderr, "--%s wants a positive number, not \"%s\"\n", name, text);
        exit(2);
    }
    return v;
}

} // namespace

BenchOptions bench_parse(int argc, char **argv)
{
    BenchOptions o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char *v;
        // The cap of 1000 is applied while the value is still a long, so the cast to int cannot
        // overflow. When a common option is repeated, the last one wins.
        if ((v = option_value(a, "pairs")))
            o.pairs = (int)std::min(positive(v, "pairs"), 1000L);
        else if ((v = option_value(a, "seed")))
            o.seed = (uint32_t)positive(v, "seed");
        else if ((v = option_value(a, "dir")))
            o.dir = v;
        else
            o.rest.push_back(a);
    }
    return o;
}

long bench_count_option(const BenchOptions &o, const char *name, long fallback)
{
    // The first match wins here, unlike the common options in bench_parse.
    for (const std::string &a : o.rest)
        if (const char *v = option_value(a, name))
            return positive(v, name);
    return fallback;
}

std::string bench_text_option(const BenchOptions &o, const char *name, const char *fallback)
{
    for (const std::string &a : o.rest)
        if (const char *v = option_value(a, name))
            return v;
    return fallback;
}

// Takes a copy, so sorting leaves the caller's pair order alone. For {10, 1, 3, 2}, m is 2 and the
// result is (2 + 3) / 2 = 2.5.
double bench_median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void bench_report(const char *line, long size, long items, const std::vector<BenchTime> &ours,
                  const std::vector<BenchTime> &peer)
{
    std::vector<double> ratio, cpu_ratio, ours_wall, peer_wall;
    size_t n = std::min(ours.size(), peer.size());
    printf("%s, %ld:\n", line, size);
    for (size_t i = 0; i < n; i++) {
        ratio.push_back(ours[i].wall / peer[i].wall);
        // The CPU clock can be too coarse to register a short run; such a pair counts as ratio 0
        // instead of dividing by zero.
        cpu_ratio.push_back(peer[i].cpu > 0 ? ours[i].cpu / peer[i].cpu : 0);
        ours_wall.push_back(ours[i].wall);
        peer_wall.push_back(peer[i].wall);
        printf("  pair %zu: ours %.4f s, peer %.4f s, ratio %.3f (cpu %.3f)\n", i + 1, ours[i].wall,
               peer[i].wall, ratio.back(), cpu_ratio.back());
    }
    // Microseconds per item for each second of run time: with 100000 items per is 10, so a median
    // of 0.5 s prints as 5 us.
    double per = items > 0 ? 1e6 / (double)items : 0;
    printf("RESULT line=%s size=%ld items=%ld pairs=%zu ratio_min=%.4f ratio_median=%.4f "
           "cpu_ratio_median=%.4f ours_s=%.6f peer_s=%.6f ours_us=%.4f peer_us=%.4f\n",
           line, size, items, n, *std::min_element(ratio.begin(), ratio.end()), bench_median(ratio),
           bench_median(cpu_ratio), bench_median(ours_wall), bench_median(peer_wall),
           bench_median(ours_wall) * per, bench_median(peer_wall) * per);
    fflush(stdout);
}

void bench_differ(const char *fmt, ...)
{
    // The first ten messages are printed, the eleventh call prints the notice once, and later
    // calls only count.
    if (++differences <= DIFFERENCES_SHOWN) {
        va_list ap;
        va_start(ap, fmt);
        fputs("differs: ", stderr);
        vfprintf(stderr, fmt, ap);
        fputc('\n', stderr);
        va_end(ap);
    } else if (differences == DIFFERENCES_SHOWN + 1) {
        fputs("differs: (further differences not shown)\n", stderr);
    }
}

void bench_fail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    exit(1);
}

int bench_status(void)
{
    return differences ? BENCH_DIFFER : 0;
}

std::string bench_enter_dir(const BenchOptions &o, const std::string &name)
{
    std::error_code ec;
    // Made absolute before the directory changes, so the returned path stays right for a relative
    // o.dir. Each later step runs only if ec is still clear, which keeps the first error for the
    // message.
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(o.dir) / name, ec);
    if (!ec)
        std::filesystem::create_directories(p, ec);
    if (!ec)
        std::filesystem::current_path(p, ec);
    if (ec)
        bench_fail("cannot work in %s/%s: %s", o.dir.c_str(), name.c_str(), ec.message().c_str());
    return p.string();
}
