// The pass ring of a print head pair, simulated from a page start, for the pass-table generators.
//
// Two heads of `nozzles` nozzles, `pitch` lines apart, nozzle 0 of each on line `origin[h]` before any feed. With F
// the paper feed accumulated up to and including the feed sent before a pass, physical nozzle n of head h prints
// line F + pitch * n + origin[h] + lineOffset. A mode that drives fewer nozzles than the head has uses the bottom
// ones, and its pass slot s stands for physical nozzle s + nozzles - useNzlMax.
//
// Ring step k files feeds[k] rows; the pass sent at the end of step j lives in buffer (j + 1) mod N, so only the
// passes sent at the ends of steps k .. k+N-1 can still receive a row filed in step k. The pick of a row names, on
// each head, the first of those passes that reaches its line and the slot that prints it.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace passring {

struct Geometry {
    int nozzles;
    int pitch;      // lines between two nozzles of a head
    int origin[2];  // line of nozzle 0 of each head before any feed
};

struct Ring {
    const std::string& name;
    int N;                         // passes in the ring
    int useNzlMax;                 // nozzles per head a pass drives
    int baseLFPitch;               // lines per row
    int lineOffset;                // lines the mode's rows sit lower on the heads
    const std::vector<int>& feeds;  // rows filed per ring step
};

// Buffer and slot of the pass that prints a row, on the first and the second head.
struct Pick {
    int aBuf, aNzl, bBuf, bNzl;
};

using Fail = std::function<void(const std::string&)>;

// Slot of the pass with feed F that prints `line` on the head whose nozzle 0 lies on `origin`, or -1.
inline int slotFor(const Geometry& g, const Ring& m, long line, long F, int origin)
{
    const long d = line - F - origin - m.lineOffset;
    if (d % g.pitch != 0) return -1;
    const long nozzle = d / g.pitch;
    const long first = g.nozzles - m.useNzlMax;
    if (nozzle < first || nozzle >= g.nozzles) return -1;
    return static_cast<int>(nozzle - first);
}

// The picks of every ring step; a row no pass reaches fails.
inline std::vector<std::vector<Pick>> simulate(const Geometry& g, const Ring& m, const Fail& fail)
{
    const int N = m.N;
    // Cumulative feed up to and including the feed before the pass sent at the end of step j (j < 2N suffices).
    std::vector<long> F(static_cast<std::size_t>(2 * N));
    long acc = 0;
    for (int j = 0; j < 2 * N; ++j) {
        acc += static_cast<long>(m.feeds[static_cast<std::size_t>(j % N)]) * m.baseLFPitch;
        F[static_cast<std::size_t>(j)] = acc;
    }
    std::vector<std::vector<Pick>> out(static_cast<std::size_t>(N));
    long row = 0;
    for (int k = 0; k < N; ++k) {
        for (int r = 0; r < m.feeds[static_cast<std::size_t>(k)]; ++r, ++row) {
            const long line = row * m.baseLFPitch;
            Pick p{-1, -1, -1, -1};
            for (int j = k; j < k + N; ++j) {
                const int buf = (j + 1) % N;
                if (p.aBuf < 0) {
                    const int s = slotFor(g, m, line, F[static_cast<std::size_t>(j)], g.origin[0]);
                    if (s >= 0) p.aBuf = buf, p.aNzl = s;
                }
                if (p.bBuf < 0) {
                    const int s = slotFor(g, m, line, F[static_cast<std::size_t>(j)], g.origin[1]);
                    if (s >= 0) p.bBuf = buf, p.bNzl = s;
                }
            }
            if (p.aBuf < 0 || p.bBuf < 0) fail("mode " + m.name + ": no pass reaches row " + std::to_string(row));
            out[static_cast<std::size_t>(k)].push_back(p);
        }
    }
    return out;
}

// Each buffer must receive its slots in increasing order, so that a slot gap is never negative.
inline void checkSlotOrder(const Ring& m, const std::vector<std::vector<Pick>>& t, const Fail& fail)
{
    const int N = m.N;
    for (int b = 0; b < N; ++b) {
        int lastA = -1, lastB = -1;
        for (int k = 0; k < N; ++k) {
            for (const Pick& p : t[static_cast<std::size_t>(k)]) {
                if (p.aBuf == b) {
                    if (p.aNzl <= lastA) fail("mode " + m.name + ": first-head slots out of order");
                    lastA = p.aNzl;
                }
                if (p.bBuf == b) {
                    if (p.bNzl <= lastB) fail("mode " + m.name + ": second-head slots out of order");
                    lastB = p.bNzl;
                }
            }
            // The buffer sent at the end of step k starts again empty.
            if ((k + 1) % N == b) lastA = lastB = -1;
        }
    }
}

// Compares pick (k, r) with a known entry.
inline void checkPick(const Ring& m, const std::vector<std::vector<Pick>>& t, int k, std::size_t r, Pick want,
                      const Fail& fail)
{
    const auto& step = t[static_cast<std::size_t>(k)];
    if (r >= step.size()) fail("mode " + m.name + ": known entry missing");
    const Pick& got = step[r];
    if (got.aBuf != want.aBuf || got.aNzl != want.aNzl || got.bBuf != want.bBuf || got.bNzl != want.bNzl)
        fail("mode " + m.name + ": known entry " + std::to_string(k) + "/" + std::to_string(r) + " is (" +
             std::to_string(got.aBuf) + ", " + std::to_string(got.aNzl) + ", " + std::to_string(got.bBuf) + ", " +
             std::to_string(got.bNzl) + ")");
}

// A mode of a generator: its ring and how its tables are written.
struct Mode {
    std::string name;
    int N;                   // passes in the ring
    int useNzlMax;           // nozzles per head a pass drives
    int baseLFPitch;         // feed units per row
    int edgeLFPitch;
    std::vector<int> feeds;  // rows fed (and filed) per ring step
    int edgeMul;             // EdgeBufTbl[k] = edgeMul * k mod N
    bool hasPick;
    int lineOffset = 0;      // lines the mode's rows sit lower on the heads

    Ring ring() const { return {name, N, useNzlMax, baseLFPitch, lineOffset, feeds}; }
};

// Feeds of a ring: v at every step, or first at step 0 and 1 after.
inline std::vector<int> repeat(int v, int n) { return std::vector<int>(static_cast<std::size_t>(n), v); }
inline std::vector<int> firstThenOnes(int first, int n) {
    std::vector<int> v(static_cast<std::size_t>(n), 1);
    v[0] = first;
    return v;
}

// Declares (hdr) and defines (src) the pick tables of the ring of table set `set`: one array of four bytes a row per
// ring step, named Pick<set>_<step>, and PickTbl_<set> pointing at them.
inline void writePicks(std::ostream& hdr, std::ostream& src, const std::string& set,
                       const std::vector<std::vector<Pick>>& t) {
    const std::size_t N = t.size();
    hdr << "extern const std::uint8_t* const PickTbl_" << set << "[" << N << "];\n";
    for (std::size_t k = 0; k < N; ++k) {
        const auto& a = t[k];
        const std::string name = "Pick" + set + "_" + std::to_string(k);
        hdr << "extern const std::uint8_t " << name << "[" << a.size() * 4 << "];\n";
        src << "const std::uint8_t " << name << "[" << a.size() * 4 << "] = {";
        for (std::size_t r = 0; r < a.size(); ++r)
            src << (r % 8 == 0 ? "\n    " : " ") << a[r].aBuf << ", " << a[r].aNzl << ", " << a[r].bBuf << ", "
                << a[r].bNzl << ",";
        src << "\n};\n";
    }
    src << "const std::uint8_t* const PickTbl_" << set << "[" << N << "] = {";
    for (std::size_t k = 0; k < N; ++k) src << (k ? ", " : "") << "Pick" << set << "_" << k;
    src << "};\n";
}

}  // namespace passring
