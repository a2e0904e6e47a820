// Generates the pass tables of the two-head print-head layout.
//
// The machine has an upper and a lower head of 75 nozzles each, 16/1200 inch apart, the lower head's nozzles lying
// 8/1200 inch below the upper head's. With F the paper feed (1/1200 inch) accumulated on the page up to and
// including the feed sent before a pass, physical nozzle m of the upper head prints page line F + 16m - 1200 and
// nozzle m of the lower head prints page line F + 16m - 1192 (lines in 1/1200 inch; page row r of a mode whose
// rows are p units apart lies on line r * p). A mode that drives fewer than 75 nozzles uses the bottom ones,
// 75 - UseNzlMax to 74; pass slot n stands for physical nozzle n + 75 - UseNzlMax.
//
// The pick array of ring step k says, for each row filed in that step, which pass (by its buffer) and which slot
// prints it on each head. It follows by simulating the ring from a page start: the row's line must be reached by
// one of the next N passes (only those can still receive it, one per buffer). Where two passes can reach it
// (the modes that drive more nozzles than their feed needs), the earlier pass takes it.
//
// Usage: gen_passes <out.cpp> <out.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kNozzles = 75;
constexpr int kPitch = 16;            // nozzle pitch, 1/1200 inch
constexpr int kUpperOrigin = -1200;   // line of upper nozzle 0 with no feed
constexpr int kLowerOrigin = -1192;   // line of lower nozzle 0 with no feed

struct Mode {
    std::string name;
    int N;           // passes in the ring
    int useNzlMax;   // nozzles per head a pass drives
    int baseLFPitch; // feed units per row
    int edgeLFPitch;
    std::vector<int> feeds;  // rows fed (and filed) per ring step
    int edgeMul;             // EdgeBufTbl[k] = edgeMul * k mod N
    bool hasPick;
};

std::vector<int> repeat(int v, int n) { return std::vector<int>(static_cast<size_t>(n), v); }
std::vector<int> firstThenOnes(int first, int n) {
    std::vector<int> v(static_cast<size_t>(n), 1);
    v[0] = first;
    return v;
}

std::vector<Mode> modes() {
    return {
        {"0150", 2, 75, 8, 1, {149, 1}, 1, true},
        {"0150KC", 1, 75, 8, 1, {150}, 0, false},
        {"0300", 4, 75, 4, 1, repeat(75, 4), 3, true},
        {"0300E", 4, 75, 4, 1, firstThenOnes(297, 4), 1, true},
        {"0600", 8, 75, 2, 1, repeat(75, 8), 3, true},
        {"0600E", 8, 75, 2, 1, firstThenOnes(593, 8), 1, true},
        {"0600B", 16, 66, 2, 1, repeat(33, 16), 1, true},
        {"1200", 16, 73, 1, 1, repeat(73, 16), 9, true},
        {"1200E", 16, 75, 1, 1, firstThenOnes(1185, 16), 1, true},
        {"1200S", 16, 41, 1, 3, repeat(41, 16), 11, true},
        {"1200B", 32, 66, 1, 3, repeat(33, 32), 3, true},
    };
}

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "gen_passes: %s\n", msg.c_str());
    std::exit(1);
}

struct Pick {
    int upperBuf, upperNzl, lowerBuf, lowerNzl;
};

// Slot of the pass with feed F that prints `line` on a head with nozzle-0 line `origin`, or -1.
int slotFor(const Mode& m, long line, long F, int origin) {
    long d = line - F - origin;
    if (d % kPitch != 0) return -1;
    long nozzle = d / kPitch;
    long first = kNozzles - m.useNzlMax;
    if (nozzle < first || nozzle >= kNozzles) return -1;
    return static_cast<int>(nozzle - first);
}

std::vector<std::vector<Pick>> simulate(const Mode& m) {
    const int N = m.N;
    // Cumulative feed up to and including the feed before the pass sent at the end of step j (j < 2N suffices).
    std::vector<long> F(static_cast<size_t>(2 * N));
    long acc = 0;
    for (int j = 0; j < 2 * N; ++j) {
        acc += static_cast<long>(m.feeds[static_cast<size_t>(j % N)]) * m.baseLFPitch;
        F[static_cast<size_t>(j)] = acc;
    }
    std::vector<std::vector<Pick>> out(static_cast<size_t>(N));
    long row = 0;
    for (int k = 0; k < N; ++k) {
        for (int r = 0; r < m.feeds[static_cast<size_t>(k)]; ++r, ++row) {
            const long line = row * m.baseLFPitch;
            Pick p{-1, -1, -1, -1};
            // Passes still open while step k files: those sent at the end of steps k .. k+N-1; the pass sent at
            // the end of step j lives in buffer (j + 1) mod N.
            for (int j = k; j < k + N; ++j) {
                int buf = (j + 1) % N;
                if (p.upperBuf < 0) {
                    int s = slotFor(m, line, F[static_cast<size_t>(j)], kUpperOrigin);
                    if (s >= 0) p.upperBuf = buf, p.upperNzl = s;
                }
                if (p.lowerBuf < 0) {
                    int s = slotFor(m, line, F[static_cast<size_t>(j)], kLowerOrigin);
                    if (s >= 0) p.lowerBuf = buf, p.lowerNzl = s;
                }
            }
            if (p.upperBuf < 0 || p.lowerBuf < 0)
                fail("mode " + m.name + ": no pass reaches row " + std::to_string(row));
            out[static_cast<size_t>(k)].push_back(p);
        }
    }
    return out;
}

// The geometry must give back the entries that are known of the machine's own tables.
void checkKnown(const Mode& m, const std::vector<std::vector<Pick>>& t) {
    auto eq = [&](int k, size_t r, Pick want) {
        const Pick& got = t[static_cast<size_t>(k)].at(r);
        if (got.upperBuf != want.upperBuf || got.upperNzl != want.upperNzl || got.lowerBuf != want.lowerBuf ||
            got.lowerNzl != want.lowerNzl)
            fail("mode " + m.name + ": known entry " + std::to_string(k) + "/" + std::to_string(r) + " differs");
    };
    if (m.name == "0600") {
        const Pick first[] = {{0, 0, 4, 37}, {3, 47, 7, 9}, {6, 19, 2, 56}, {1, 66, 5, 28}, {4, 38, 0, 0}};
        for (size_t r = 0; r < 5; ++r) eq(0, r, first[r]);
        for (size_t r = 0; r < t[0].size(); ++r) {
            Pick p = t[0][r];
            eq(1, r, {(p.upperBuf + 1) % 8, p.upperNzl, (p.lowerBuf + 1) % 8, p.lowerNzl});
        }
    }
    if (m.name == "0150") {
        const Pick first[] = {{0, 0, 1, 0}, {1, 1, 0, 0}, {0, 1, 1, 1}, {1, 2, 0, 1}};
        for (size_t r = 0; r < 4; ++r) eq(0, r, first[r]);
        if (t[1].size() != 1) fail("mode 0150: step 1 must hold one entry");
        eq(1, 0, {1, 0, 0, 74});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: gen_passes <out.cpp> <out.h>");
    std::ostringstream src, hdr;
    hdr << "// Generated by gen_passes: pass tables of the two-head print-head layout.\n"
           "#pragma once\n#include <cstdint>\n\n";
    src << "// Generated by gen_passes.\n#include \"" << "qnm_pass_tables.h" << "\"\n\n";
    for (const Mode& m : modes()) {
        if (static_cast<int>(m.feeds.size()) != m.N) fail("mode " + m.name + ": feed count");
        const std::string set = "QN_2H_" + m.name;
        hdr << "// mode " << m.name << "\n";
        hdr << "constexpr int " << set << "_PassNum = " << m.N << ";\n";
        hdr << "constexpr std::uint8_t " << set << "_UseNzlMax = " << m.useNzlMax << ";\n";
        hdr << "constexpr short " << set << "_baseLFPitch = " << m.baseLFPitch << ";\n";
        hdr << "constexpr short " << set << "_edgeLFPitch = " << m.edgeLFPitch << ";\n";
        hdr << "extern const std::uint16_t FeedTbl_" << set << "[" << m.N << "];\n";
        hdr << "extern const std::uint8_t PrtBufTbl_" << set << "[" << m.N << "];\n";
        hdr << "extern const std::uint8_t EdgeBufTbl_" << set << "[" << m.N << "];\n";
        hdr << "extern const std::uint16_t NzlCountTbl_" << set << "[" << m.N << "];\n";

        auto list = [&](const char* type, const std::string& name, auto value) {
            src << "const " << type << " " << name << "[" << m.N << "] = {";
            for (int k = 0; k < m.N; ++k) src << (k ? ", " : "") << value(k);
            src << "};\n";
        };
        list("std::uint16_t", "FeedTbl_" + set, [&](int k) { return m.feeds[static_cast<size_t>(k)]; });
        list("std::uint8_t", "PrtBufTbl_" + set, [&](int k) { return (k + 1) % m.N; });
        list("std::uint8_t", "EdgeBufTbl_" + set, [&](int k) { return (m.edgeMul * k) % m.N; });
        list("std::uint16_t", "NzlCountTbl_" + set, [&](int k) { return m.feeds[static_cast<size_t>(k)]; });

        if (m.hasPick) {
            auto t = simulate(m);
            checkKnown(m, t);
            hdr << "extern const std::uint8_t* const PickTbl_" << set << "[" << m.N << "];\n";
            for (int k = 0; k < m.N; ++k) {
                const auto& a = t[static_cast<size_t>(k)];
                const std::string name = "PickQN_2H_" + m.name + "_" + std::to_string(k);
                hdr << "extern const std::uint8_t " << name << "[" << a.size() * 4 << "];\n";
                src << "const std::uint8_t " << name << "[" << a.size() * 4 << "] = {";
                for (size_t r = 0; r < a.size(); ++r) {
                    src << (r % 8 == 0 ? "\n    " : " ") << a[r].upperBuf << ", " << a[r].upperNzl << ", "
                        << a[r].lowerBuf << ", " << a[r].lowerNzl << ",";
                }
                src << "\n};\n";
            }
            src << "const std::uint8_t* const PickTbl_" << set << "[" << m.N << "] = {";
            for (int k = 0; k < m.N; ++k) src << (k ? ", " : "") << "PickQN_2H_" << m.name << "_" << k;
            src << "};\n";
        }
        hdr << "\n";
        src << "\n";
    }
    std::ofstream(argv[1]) << src.str();
    std::ofstream(argv[2]) << hdr.str();
    return 0;
}
