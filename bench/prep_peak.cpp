// One whole Prepare and nothing else, so that the peak memory of the
// process (which scripts/bench takes from the operating system when the
// process ends) is Prepare's own.
//
//   prep_peak DIR     DIR holds TOWN and STATE (made by prep_bench)
//
// Exit status 0 when Prepare completed, 1 when it did not, 2 on usage.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "bench/prep_common.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fputs("usage: prep_peak DIR\n", stderr);
        return 2;
    }
    std::error_code ec;
    std::filesystem::current_path(argv[1], ec);
    if (ec) {
        fprintf(stderr, "prep_peak: %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    bench_prepare_setup();
    if (!bench_prepare()) {
        fputs("prep_peak: Prepare did not complete\n", stderr);
        return 1;
    }
    return 0;
}
