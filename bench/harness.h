// The side-by-side harness shared by the benchmark programs.
//
// Each benchmark program times one piece of our work (ours) against the
// same work done by a peer library, in one process, interleaved: ours,
// peer, ours, peer ... for a number of pairs. Both sides get the same
// input in the same order and their answers are compared after the pairs,
// outside the timed part. Interleaving is what makes the ratios usable on
// a shared, noisy machine: a slow spell hits both sides of a pair alike.
//
// Output, on standard output:
//   one line per pair:   "  pair 3: ours 0.123 s, peer 0.045 s, ratio 2.73"
//   one line per result: "RESULT line=NAME size=N items=N pairs=N
//                         ratio_min=R ratio_median=R cpu_ratio_median=R
//                         ours_s=T peer_s=T ours_us=U peer_us=U"
// where the times are medians over the pairs (wall clock), ratio is
// ours / peer of one pair (below 1: we are faster), cpu_ratio the same on
// process CPU time, and the _us figures the median time per item.
// scripts/bench reads the RESULT lines.
//
// Exit status of a benchmark program: 0, 1 when it could not run (a
// message on standard error), BENCH_DIFFER when the two sides' answers
// differ (each difference named on standard error).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

constexpr int BENCH_DIFFER = 3;

// Options every benchmark program takes: --pairs=N, --seed=N, --dir=DIR.
// The program's own options are left in rest, in order.
struct BenchOptions {
    int pairs = 5;
    uint32_t seed = 4711;
    std::string dir = "bench-data"; // data and scratch files go below it
    std::vector<std::string> rest;
};

// Parses argv; a malformed common option prints a message and exits 2.
BenchOptions bench_parse(int argc, char **argv);
// The value of "--name=VALUE" in the program's own options as a count
// (at least 1), or fallback when the option is missing; exits 2 when it is
// not a positive number.
long bench_count_option(const BenchOptions &o, const char *name, long fallback);
// The value of "--name=VALUE" as text, or fallback.
std::string bench_text_option(const BenchOptions &o, const char *name, const char *fallback);

// One timed run of one side.
struct BenchTime {
    double wall = 0; // seconds, steady clock
    double cpu = 0;  // seconds of process CPU time
};

// Times fn() once.
template <typename F> BenchTime bench_time(F &&fn)
{
    std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    fn();
    BenchTime t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = (double)(std::clock() - c0) / CLOCKS_PER_SEC;
    return t;
}

// Prints the pairs of one line and its RESULT line. items is what the
// per-item figures divide by (keys, records, query points ...).
void bench_report(const char *line, long size, long items, const std::vector<BenchTime> &ours,
                  const std::vector<BenchTime> &peer);

// Names one difference between the two sides on standard error (at most
// the first few are printed) and makes bench_status() BENCH_DIFFER.
__attribute__((format(printf, 1, 2))) void bench_differ(const char *fmt, ...);
// Ends the program for a failure to run: message on standard error, exit 1.
__attribute__((format(printf, 1, 2))) [[noreturn]] void bench_fail(const char *fmt, ...);
// 0, or BENCH_DIFFER once a difference was named.
int bench_status(void);

// Median of the values (the mean of the middle two for an even count).
double bench_median(std::vector<double> v);

// Makes the directory o.dir/name (and its parents) and makes it the
// process's current directory, where the DOS layer then starts; returns its
// absolute path. Ends the program when it cannot.
std::string bench_enter_dir(const BenchOptions &o, const std::string &name);
