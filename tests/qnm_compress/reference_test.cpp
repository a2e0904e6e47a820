// The optimised row coders against their plain byte-at-a-time forms (reference_coders.h): byte-identical output on
// random rows of many shapes and on the edges where word-at-a-time scanning can slip (all-zero and all-ones rows,
// every short length, runs and equal pairs straddling 4- and 8-byte boundaries, rows that end inside a run).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "reference_coders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Codes a row with the core and with the reference into separate guarded buffers and compares the results.
void ExpectSameWordRun(const Bytes& row, const std::string& what) {
    const WORD len = static_cast<WORD>(row.size());
    Bytes got(row.size() * 2 + 64, 0xEE), want(row.size() * 2 + 64, 0xEE);
    const WORD n = advtiffCompress(got.data(), const_cast<BYTE*>(row.data()), len);
    const DWORD m = qnmref::WordRunRef(want.data(), 0xFFFFFFFEu, row.data(), len);
    ASSERT_EQ(n, m) << what;
    ASSERT_EQ(got, want) << what;  // the guard zones too: nothing written past the coded length
    // The bounded form, with room for the whole coding, one byte short of it, and the raw row's length.
    for (DWORD cap : {m, m > 0 ? m - 1 : 0u, static_cast<DWORD>(len)}) {
        Bytes b(row.size() * 2 + 64, 0xEE), r(row.size() * 2 + 64, 0xEE);
        const DWORD gb = advtiffCompressBounded(b.data(), cap, row.data(), len);
        const DWORD rb = qnmref::WordRunRef(r.data(), cap, row.data(), len);
        ASSERT_EQ(gb, rb) << what << " cap " << cap;
        if (rb <= cap) {
            ASSERT_EQ(Bytes(b.begin(), b.begin() + rb), Bytes(r.begin(), r.begin() + rb)) << what;
        }
        for (std::size_t i = cap; i < b.size(); ++i) ASSERT_EQ(b[i], 0xEE) << what << " wrote past cap " << cap;
    }
}

void ExpectSamePackBits(const Bytes& row, const std::string& what) {
    const WORD len = static_cast<WORD>(row.size());
    for (bool mirrored : {false, true}) {
        Bytes got(row.size() * 2 + 64, 0xEE), want(row.size() * 2 + 64, 0xEE);
        WORD l = len;
        const WORD n = mirrored ? tiffCompMirror(got.data(), const_cast<BYTE*>(row.data()), &l)
                                : tiffComp(got.data(), const_cast<BYTE*>(row.data()), &l);
        const BYTE* d = row.data();
        const DWORD m =
            mirrored ? qnmref::PackBitsRef(want.data(), 0xFFFFFFFEu, [d, len](DWORD i) { return mirrorTbl[d[len - 1 - i]]; }, len)
                     : qnmref::PackBitsRef(want.data(), 0xFFFFFFFEu, [d](DWORD i) { return d[i]; }, len);
        ASSERT_EQ(n, m) << what << (mirrored ? " mirrored" : "");
        ASSERT_EQ(l, m) << what;
        ASSERT_EQ(got, want) << what << (mirrored ? " mirrored" : "");
        for (DWORD cap : {m, m > 0 ? m - 1 : 0u, static_cast<DWORD>(len)}) {
            Bytes b(row.size() * 2 + 64, 0xEE);
            Bytes r(row.size() * 2 + 64, 0xEE);
            const DWORD gb = tiffCompBounded(b.data(), cap, row.data(), len, mirrored);
            const DWORD rb =
                mirrored ? qnmref::PackBitsRef(r.data(), cap, [d, len](DWORD i) { return mirrorTbl[d[len - 1 - i]]; }, len)
                         : qnmref::PackBitsRef(r.data(), cap, [d](DWORD i) { return d[i]; }, len);
            ASSERT_EQ(gb, rb) << what << " cap " << cap;
            if (rb <= cap) {
            ASSERT_EQ(Bytes(b.begin(), b.begin() + rb), Bytes(r.begin(), r.begin() + rb)) << what;
        }
            for (std::size_t i = cap; i < b.size(); ++i) ASSERT_EQ(b[i], 0xEE) << what << " wrote past cap " << cap;
        }
    }
}

void ExpectSameCutright(const Bytes& row, const std::string& what) {
    ASSERT_EQ(cutright(const_cast<BYTE*>(row.data()), static_cast<WORD>(row.size())),
              qnmref::CutrightRef(row.data(), static_cast<WORD>(row.size())))
        << what;
}

void ExpectSameAll(const Bytes& row, const std::string& what) {
    ExpectSameWordRun(row, what);
    ExpectSamePackBits(row, what);
    ExpectSameCutright(row, what);
}

// A row of pieces: noise, byte runs, repeated 2- and 4-byte units, sparse dots, equal pairs, x y y patterns and
// dithered-looking bytes, cut to `len`.
Bytes ShapedRow(std::mt19937& rng, std::size_t len) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    Bytes row;
    while (row.size() < len) {
        switch (pick(8)) {
            case 0:
                for (int i = pick(40); i >= 0; --i) row.push_back(static_cast<std::uint8_t>(rng()));
                break;
            case 1:
                row.insert(row.end(), static_cast<std::size_t>(1 + pick(300)), static_cast<std::uint8_t>(pick(3) == 0 ? 0xFF : pick(3)));
                break;
            case 2: {
                const std::uint8_t a = static_cast<std::uint8_t>(rng()), b = static_cast<std::uint8_t>(rng());
                for (int i = pick(80); i >= 0; --i) row.insert(row.end(), {a, b});
                break;
            }
            case 3: {
                const Bytes u = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                 static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
                for (int i = pick(60); i >= 0; --i) row.insert(row.end(), u.begin(), u.end());
                break;
            }
            case 4:
                for (int i = pick(60); i >= 0; --i) row.push_back(pick(8) == 0 ? static_cast<std::uint8_t>(rng()) : 0);
                break;
            case 5:
                for (int i = pick(12); i >= 0; --i) row.insert(row.end(), static_cast<std::size_t>(2 + pick(3)), static_cast<std::uint8_t>(rng()));
                break;
            case 6:
                for (int i = pick(30); i >= 0; --i) row.insert(row.end(), {1, 2, 2});
                break;
            default:  // few distinct values, as a light or dark dither gives
                for (int i = pick(200); i >= 0; --i) {
                    static const std::uint8_t kVals[] = {0x00, 0x80, 0x08, 0x88, 0xFF, 0x77, 0x22};
                    row.push_back(kVals[pick(7)]);
                }
                break;
        }
    }
    row.resize(len);
    return row;
}

TEST(OptimisedCoders, EveryShortLengthOfUniformRows) {
    for (std::size_t len = 1; len <= 70; ++len)
        for (std::uint8_t v : {0x00, 0xFF, 0x5A}) ExpectSameAll(Bytes(len, v), "uniform " + std::to_string(v) + " x" + std::to_string(len));
    for (std::size_t len : {1350u, 1351u, 2700u, 2699u, 2697u})
        for (std::uint8_t v : {0x00, 0xFF}) ExpectSameAll(Bytes(len, v), "uniform " + std::to_string(len));
}

TEST(OptimisedCoders, RunsAndPairsAtEveryOffset) {
    // A noise row with one run of each length placed at each offset: the run straddles 4- and 8-byte
    // boundaries and the row's end in every way.
    std::mt19937 rng(77);
    for (std::size_t len : {9u, 13u, 16u, 17u, 24u, 31u, 40u, 64u}) {
        Bytes noise(len);
        for (std::size_t i = 0; i < len; ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);  // no equal neighbours
        ExpectSameAll(noise, "noise " + std::to_string(len));
        for (std::size_t run = 2; run <= std::min<std::size_t>(len, 20); ++run)
            for (std::size_t at = 0; at + run <= len; ++at) {
                Bytes row = noise;
                for (std::size_t i = 0; i < run; ++i) row[at + i] = 0x00;
                ExpectSameAll(row, "run " + std::to_string(run) + " at " + std::to_string(at) + " of " + std::to_string(len));
            }
    }
}

TEST(OptimisedCoders, LiteralsAndRunsAroundTheirLimits) {
    // Rows without equal neighbours of every length up to three literal pieces, alone and followed by a run
    // (PackBits closes literals at 127 bytes and treats a 126-byte literal before the last two bytes apart;
    // word-run literals hold 128 bytes), and runs of every length around 128 before a short tail.
    auto noise = [](std::size_t len, int seed) {
        Bytes r(len);
        for (std::size_t i = 0; i < len; ++i) r[i] = static_cast<std::uint8_t>(i * 37 + 11 + seed * 3);
        return r;
    };
    for (std::size_t len = 1; len <= 400; ++len) {
        ExpectSameAll(noise(len, 0), "noise " + std::to_string(len));
        Bytes withRun = noise(len, 1);
        withRun.insert(withRun.end(), 3, 0x42);
        withRun.push_back(0x17);
        ExpectSameAll(withRun, "noise then run " + std::to_string(len));
    }
    for (std::size_t run = 120; run <= 260; ++run)
        for (std::size_t tail : {0u, 1u, 2u, 3u}) {
            Bytes row(run, 0x99);
            const Bytes t = noise(tail, 2);
            row.insert(row.end(), t.begin(), t.end());
            ExpectSameAll(row, "run " + std::to_string(run) + " tail " + std::to_string(tail));
        }
}

TEST(OptimisedCoders, RandomShapedRows) {
    std::mt19937 rng(4321);
    for (int trial = 0; trial < 4000; ++trial) {
        const std::size_t len = 1 + rng() % (trial < 1000 ? 48u : 2700u);
        ExpectSameAll(ShapedRow(rng, len), "trial " + std::to_string(trial));
    }
}

TEST(OptimisedCoders, RandomBytesOfFewValues) {
    // Equal units and equal bytes at random places: each distribution hits a different mix of the scans.
    std::mt19937 rng(99);
    for (int values : {1, 2, 3, 4, 16, 256})
        for (int trial = 0; trial < 150; ++trial) {
            const std::size_t len = 1 + rng() % 700u;
            Bytes row(len);
            for (auto& b : row) b = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(values));
            ExpectSameAll(row, std::to_string(values) + " values, trial " + std::to_string(trial));
        }
}

TEST(OptimisedCoders, CutrightOnRowsEndingInZeros) {
    for (std::size_t len = 1; len <= 40; ++len)
        for (std::size_t last = 0; last <= len; ++last) {
            Bytes row(len, 0);
            if (last > 0) row[last - 1] = 0x10;
            EXPECT_EQ(cutright(row.data(), static_cast<WORD>(len)), last) << len << " " << last;
        }
}

}  // namespace
