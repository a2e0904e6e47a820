// Generates the error-diffusion data of the QNL core: the noise row INITERR, the jitter RANDTBL, the threshold
// matrix THRE_BN and the raised thresholds threP.
//
// Noise, jitter and raised thresholds start with their stated entries and go on with a fixed pseudo-random sequence
// in their stated ranges (the noise drawn from a fixed set of 44 values, each of which is used). The threshold matrix
// is one tile of 64 rows and 32 columns repeated; the tile holds the stated share of each value, the value 192 once
// in every eighth row from row 5, and the stated start of row 0; the rest is laid out by a fixed shuffle.
//
// Every stated entry, range, count and period is checked before anything is written.
//
// Usage: gen_qnl_errdiff <out.cpp> <out.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

int failures = 0;
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "gen_qnl_errdiff: %s\n", what.c_str());
        ++failures;
    }
}

// A fixed pseudo-random sequence.
struct Sequence {
    std::uint32_t s;
    std::uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

std::string list(const std::vector<int>& v, int per) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size(); ++i) o << (i % per == 0 ? "\n    " : " ") << v[i] << ",";
    return o.str();
}

std::vector<int> noise() {
    const std::vector<int> start = {1, 4, -3, -10, -15, -36, -15, -26};
    // The 44 values: every value of -45..6 but eight, keeping the ends and the stated ones.
    const std::set<int> left_out = {-44, -40, -33, -29, -21, -12, -6, 3};
    std::vector<int> values;
    for (int v = -45; v <= 6; ++v)
        if (!left_out.count(v)) values.push_back(v);
    std::vector<int> t(1024);
    Sequence s{0x0E11u};
    for (int i = 0; i < 256; ++i) t[i] = i < 8 ? start[static_cast<size_t>(i)] : values[s.next() % values.size()];
    // Every value of the set appears: one that the draw missed takes a drawn place of a value that appears twice.
    for (int v : values) {
        if (std::count(t.begin(), t.begin() + 256, v)) continue;
        for (int i = 255; i >= 8; --i)
            if (std::count(t.begin(), t.begin() + 256, t[i]) > 1) {
                t[i] = v;
                break;
            }
    }
    for (int i = 256; i < 1024; ++i) t[i] = t[i % 256];  // never read
    for (int i = 0; i < 8; ++i) check(t[i] == start[static_cast<size_t>(i)], "INITERR start");
    std::set<int> used(t.begin(), t.begin() + 256);
    check(used.size() == 44, "INITERR: 44 distinct values");
    check(*used.begin() >= -45 && *used.rbegin() <= 6, "INITERR in -45..6");
    return t;
}

std::vector<int> jitter() {
    const int start[] = {1, 0, 30, 9, 25, 8, 26, 13};
    std::vector<int> t(1024, 0);
    Sequence s{0x4A17u};
    for (int i = 0; i < 256; ++i) {
        t[i] = i < 8 ? start[i] : s.in(0, 31);
        t[256 + i] = t[i] >> 1;
        t[512 + i] = t[i] >> 2;
    }
    for (int i = 0; i < 8; ++i) check(t[i] == start[i], "RANDTBL start");
    for (int i = 0; i < 256; ++i) {
        check(t[i] >= 0 && t[i] <= 31, "RANDTBL part 0 in 0..31");
        check(t[256 + i] == t[i] >> 1 && t[512 + i] == t[i] >> 2 && t[768 + i] == 0, "RANDTBL parts 1..3");
    }
    check(*std::max_element(t.begin(), t.begin() + 256) == 31, "RANDTBL reaches 31");
    return t;
}

std::vector<int> raised() {
    const int start[] = {-115, 253, -252, 215};
    std::vector<int> t(1024);
    Sequence s{0x7F3Du};
    for (int i = 0; i < 1024; ++i) t[i] = i < 4 ? start[i] : s.in(-255, 255);
    for (int i = 0; i < 4; ++i) check(t[i] == start[i], "threP start");
    for (int v : t) check(v >= -255 && v <= 255 && (v >> 4) + 200 >= 184 && (v >> 4) + 200 <= 215, "threP range");
    return t;
}

std::vector<int> matrix() {
    constexpr int R = 64, C = 32;
    std::vector<int> tile(R * C, -1);
    // 192 once in each row 5, 13, .. 61, at a column that moves along the rows.
    for (int k = 0; k < 8; ++k) tile[(5 + 8 * k) * C + (k * 13 + 7) % C] = 192;
    const int row0[] = {28, 2, 2, 2, 26, 26, 2, 2};
    for (int c = 0; c < 8; ++c) tile[c] = row0[c];
    // The rest of the tile's share of each value, shuffled into the free cells.
    std::map<int, int> share = {{2, 1525}, {26, 267}, {28, 224}, {30, 24}, {192, 8}};
    for (int v : tile)
        if (v >= 0) --share[v];
    std::vector<int> rest;
    for (auto [v, n] : share)
        for (int i = 0; i < n; ++i) rest.push_back(v);
    Sequence s{0x2B5Cu};
    for (size_t i = rest.size(); i > 1; --i) std::swap(rest[i - 1], rest[s.next() % i]);
    size_t k = 0;
    for (int& v : tile)
        if (v < 0) v = rest[k++];
    check(k == rest.size(), "THRE_BN tile filled exactly");
    std::vector<int> m(128 * 128);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) m[r * 128 + c] = tile[(r % R) * C + c % C];

    std::map<int, int> count;
    for (int v : m) ++count[v];
    check(count.size() == 5 && count[2] == 12200 && count[26] == 2136 && count[28] == 1792 && count[30] == 192 &&
              count[192] == 64,
          "THRE_BN counts");
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) {
            check(m[r * 128 + c] == m[((r + 64) % 128) * 128 + c] && m[r * 128 + c] == m[r * 128 + (c + 32) % 128],
                  "THRE_BN repeats every 64 rows and 32 columns");
        }
    for (int r = 0; r < 128; ++r) {
        std::vector<int> cols;
        for (int c = 0; c < 128; ++c)
            if (m[r * 128 + c] == 192) cols.push_back(c);
        if (r % 8 == 5) {
            check(cols.size() == 4 && cols[1] - cols[0] == 32 && cols[2] - cols[1] == 32 && cols[3] - cols[2] == 32,
                  "THRE_BN: 192 four times in row " + std::to_string(r) + ", 32 columns apart");
        } else {
            check(cols.empty(), "THRE_BN: no 192 in row " + std::to_string(r));
        }
    }
    for (int c = 0; c < 8; ++c) check(m[c] == row0[c], "THRE_BN row 0 start");
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: gen_qnl_errdiff <out.cpp> <out.h>\n", stderr);
        return 2;
    }
    const std::vector<int> initerr = noise(), randtbl = jitter(), threp = raised(), bn = matrix();
    if (failures) return 1;

    std::ostringstream h, c;
    h << "// Generated by gen_qnl_errdiff: the error-diffusion data of the QNL core. Do not edit.\n#pragma once\n\n"
         "namespace qnl {\n\n"
         "// Noise and page-start seed of the error rows (entries 0..255 read).\nextern const short INITERR[1024];\n"
         "// Threshold jitter: part 0, then part 0 halved, quartered, and zero.\nextern const unsigned char RANDTBL[1024];\n"
         "// Base thresholds by page row and threshold column, both mod 128.\n"
         "extern const unsigned char THRE_BN[128][128];\n"
         "// Raised thresholds: (entry >> 4) + 200.\nextern const short threP[1024];\n\n}  // namespace qnl\n";
    c << "// Generated by gen_qnl_errdiff. Do not edit.\n#include \"qnl_errdiff_tables.h\"\n\nnamespace qnl {\n\n";
    c << "const short INITERR[1024] = {" << list(initerr, 16) << "\n};\n";
    c << "const unsigned char RANDTBL[1024] = {" << list(randtbl, 16) << "\n};\n";
    c << "const unsigned char THRE_BN[128][128] = {" << list(bn, 32) << "\n};\n";
    c << "const short threP[1024] = {" << list(threp, 16) << "\n};\n";
    c << "\n}  // namespace qnl\n";
    std::ofstream oc(argv[1]), oh(argv[2]);
    oc << c.str();
    oh << h.str();
    return oc && oh ? 0 : 1;
}
