// Whole A4 pages of the four-head machines, the cases and names of qnm_bench's pages: run both programs and set a
// mode's times side by side (scripts/bench.sh heads).
#include <benchmark/benchmark.h>

#include "page_cases.h"

NI_PAGE_CASES(NI_PAGE_BENCHMARK)

BENCHMARK_MAIN();
