// The optimised row coders against their plain byte-at-a-time forms (reference_coders.h): byte-identical output on
// random rows of many shapes and on the edges where word-at-a-time scanning can slip (all-zero and all-ones rows,
// every short length, runs and equal pairs straddling 4- and 8-byte boundaries, rows that end inside a run).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "reference_coders.h"
#include "sendbuf.h"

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

TEST(OptimisedCoders, StretchedHalftoneRows) {
    // Plane rows as pass building hands them over at the stretched resolutions: dots of a light, mid or dark
    // tone doubled or quadrupled through the stretch tables, so that short literals and short runs alternate.
    // The lengths put the row's end and the last literal at every place of a 16- and 32-byte block.
    std::mt19937 rng(31);
    for (int factor : {2, 4})
        for (int density : {16, 96, 200})
            for (std::size_t len = 600; len <= 680; ++len) {
                Bytes row;
                while (row.size() < len) {
                    std::uint8_t dots = 0;
                    for (int b = 0; b < 8; ++b)
                        if (static_cast<int>(rng() & 0xFF) < density) dots = static_cast<std::uint8_t>(dots | (1u << b));
                    const DWORD v = factor == 2 ? stretchX2Tbl[dots] : stretchX4Tbl[dots];
                    for (int k = 0; k < factor; ++k) row.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
                }
                row.resize(len);
                ExpectSameAll(row, "x" + std::to_string(factor) + " density " + std::to_string(density) + " length " +
                                       std::to_string(len));
            }
}

TEST(OptimisedCoders, LongestRows) {
    // The widest plane rows and the longest row a record can name.
    std::mt19937 rng(8);
    for (std::size_t len : {5399u, 5400u, 8191u, 8192u, 8193u, 65535u})
        ExpectSameAll(ShapedRow(rng, len), "length " + std::to_string(len));
}

TEST(OptimisedCoders, CutrightOnRowsEndingInZeros) {
    for (std::size_t len = 1; len <= 40; ++len)
        for (std::size_t last = 0; last <= len; ++last) {
            Bytes row(len, 0);
            if (last > 0) row[last - 1] = 0x10;
            EXPECT_EQ(cutright(row.data(), static_cast<WORD>(len)), last) << len << " " << last;
        }
}

// Whole records: saveSendDataBinary with every compression mode, mirrored or not, one- and two-bit dots, against a
// record built the plain way (byte-by-byte mirror through the tables, the reference coders, the raw fallback).
Bytes ReferenceRecord(const Bytes& row, char compMode, bool mirror, bool twoBit) {
    if (qnmref::CutrightRef(row.data(), static_cast<WORD>(row.size())) == 0) return {'Z'};
    Bytes m = row;
    if (mirror) {
        const auto& tbl = twoBit ? mltimirrorTbl : mirrorTbl;
        for (std::size_t j = 0; j < row.size(); ++j) m[j] = tbl[row[row.size() - 1 - j]];
    }
    const WORD len = static_cast<WORD>(row.size());
    auto header = [](std::size_t l) { return Bytes{'G', static_cast<std::uint8_t>(l & 0xFF), static_cast<std::uint8_t>(l >> 8)}; };
    if (compMode == 0) {
        Bytes r = header(len);
        r.insert(r.end(), m.begin(), m.end());
        return r;
    }
    Bytes coded(row.size() * 2 + 16);
    DWORD n;
    if (compMode == 2) {
        n = qnmref::WordRunRef(coded.data(), 0xFFFFFFFEu, m.data(), len);
    } else {
        // PackBits of a mirrored row always reverses the dots one bit at a time.
        Bytes p = row;
        if (mirror)
            for (std::size_t j = 0; j < row.size(); ++j) p[j] = mirrorTbl[row[row.size() - 1 - j]];
        n = qnmref::PackBitsRef(coded.data(), 0xFFFFFFFEu, [&p](DWORD i) { return p[i]; }, len);
    }
    if (n > len) {
        Bytes r = header(len | 0x8000u);
        r.insert(r.end(), m.begin(), m.end());
        return r;
    }
    Bytes r = header(n);
    r.insert(r.end(), coded.begin(), coded.begin() + n);
    return r;
}

TEST(OptimisedCoders, RecordsMatchThePlainRecordBuilder) {
    std::mt19937 rng(2024);
    auto ii = std::make_unique<INTERINFO>();
    Bytes comp(PASS_COMPBUF_SIZE), stret(PASS_STRETBUF_SIZE), pass(8192);
    ii->compBuf = comp.data();
    ii->stretBuf0 = stret.data();
    ii->skipFlg = 1;
    SENDBUF buf{};
    buf.sendData1 = pass.data();
    for (int trial = 0; trial < 1500; ++trial) {
        const char compMode = static_cast<char>(trial % 3);
        const bool mirror = (trial / 3) % 2;
        const bool twoBit = (trial / 6) % 2;
        ii->compMode = compMode;
        ii->mirrorMode = mirror;
        ii->interMode = twoBit ? 0x2300 : 0x300;
        const std::size_t len = 1 + rng() % (trial < 300 ? 40u : 2700u);
        Bytes row = ShapedRow(rng, len);
        if (trial % 17 == 0) std::fill(row.begin(), row.end(), 0);
        buf.saveData1 = buf.sendData1;
        saveSendDataBinary(&buf, row.data(), static_cast<WORD>(len), ii.get());
        ASSERT_EQ(Bytes(buf.sendData1, buf.saveData1), ReferenceRecord(row, compMode, mirror, twoBit))
            << "trial " << trial << " mode " << int(compMode) << " mirror " << mirror << " two-bit " << twoBit;
    }
}

TEST(OptimisedCoders, RecordsStayInTheRoomOfTheRawRecord) {
    // The row is coded in place in the pass buffer: with exactly the room of a raw record left (the header and
    // the row), nothing may be written past it, whatever the coding does on the way. The sanitizer build sees any
    // write past the block; the guard bytes after it catch the others.
    std::mt19937 rng(515);
    auto ii = std::make_unique<INTERINFO>();
    Bytes comp(PASS_COMPBUF_SIZE), stret(PASS_STRETBUF_SIZE);
    ii->compBuf = comp.data();
    ii->stretBuf0 = stret.data();
    ii->skipFlg = 1;
    for (int trial = 0; trial < 600; ++trial) {
        const char compMode = static_cast<char>(1 + trial % 2);
        const bool mirror = (trial / 2) % 2;
        ii->compMode = compMode;
        ii->mirrorMode = mirror;
        ii->interMode = 0x300;
        const std::size_t len = 1 + rng() % (trial < 200 ? 64u : 2700u);
        const Bytes row = ShapedRow(rng, len);
        constexpr std::size_t kGuard = 64;
        auto block = std::make_unique<std::uint8_t[]>(3 + len + kGuard);
        std::fill_n(block.get(), 3 + len + kGuard, 0xEE);
        SENDBUF buf{};
        buf.sendData1 = block.get();
        buf.saveData1 = block.get();
        saveSendDataBinary(&buf, const_cast<BYTE*>(row.data()), static_cast<WORD>(len), ii.get());
        ASSERT_EQ(Bytes(buf.sendData1, buf.saveData1), ReferenceRecord(row, compMode, mirror, false)) << "trial " << trial;
        for (std::size_t i = 3 + len; i < 3 + len + kGuard; ++i) ASSERT_EQ(block[i], 0xEE) << "trial " << trial << " byte " << i;
    }
}

}  // namespace
