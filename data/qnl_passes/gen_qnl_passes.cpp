// Generates the pass tables of the QNL print heads.
//
// Two heads of 75 nozzles each, 16/1200 inch apart; the second head's nozzles lie 8/1200 inch below the first's.
// With F the paper feed (1/1200 inch) accumulated on the page up to and including the feed sent before a pass,
// physical nozzle m of the first head prints page line F + 16m - 1200 + s and nozzle m of the second head page line
// F + 16m - 1192 + s, where s is the mode's line offset: 0 for the 150, 300 and 600 dpi classes, 7 in the 1200 dpi
// class (its rows sit seven lines lower on the heads). Page row r of a mode whose rows are p units apart lies on
// line r * p. A mode that drives fewer than 75 nozzles uses the bottom ones, 75 - UseNzlMax to 74; pass slot n
// stands for physical nozzle n + 75 - UseNzlMax.
//
// The pick row of ring step k says, for each row filed in that step, which pass (by its buffer) and which nozzle
// prints it on each head. It follows by simulating the ring from a page start: the row's line must be reached by
// one of the next N passes (only those can still receive it, one per buffer); where two passes can reach it, the
// earlier one takes it. The rows known of the machine's own tables are checked, and any mismatch fails the build.
//
// Usage: gen_qnl_passes <out.cpp> <out.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kNozzles = 75;
constexpr int kPitch = 16;
constexpr int kFirstOrigin = -1200;
constexpr int kSecondOrigin = -1192;

struct Mode {
    std::string name;
    int N;            // passes in the ring
    int useNzlMax;    // nozzles per head a pass drives
    int baseLFPitch;  // feed units per row
    int edgeLFPitch;
    std::vector<int> feeds;  // rows fed (and filed) per ring step
    int edgeMul;             // EdgeBufTbl[k] = edgeMul * k mod N
    int lineOffset;
    bool hasPick;
};

std::vector<int> repeat(int v, int n) { return std::vector<int>(static_cast<size_t>(n), v); }

std::vector<Mode> modes() {
    return {
        {"0150", 2, 75, 8, 1, {149, 1}, 1, 0, true},
        {"0150KC", 1, 75, 8, 1, {150}, 0, 0, false},
        {"0300", 4, 75, 4, 1, repeat(75, 4), 3, 0, true},
        {"0600", 8, 75, 2, 1, repeat(75, 8), 3, 0, true},
        {"0600B", 16, 66, 2, 1, repeat(33, 16), 1, 0, true},
        {"1200", 16, 75, 1, 3, repeat(75, 16), 9, 7, true},
        {"1200G", 16, 53, 1, 3, repeat(53, 16), 7, 7, true},
        {"1200B", 32, 66, 1, 3, repeat(33, 32), 3, 7, true},
    };
}

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "gen_qnl_passes: %s\n", msg.c_str());
    std::exit(1);
}

struct Pick {
    int aBuf, aNzl, bBuf, bNzl;
};

int slotFor(const Mode& m, long line, long F, int origin) {
    const long d = line - F - origin - m.lineOffset;
    if (d % kPitch != 0) return -1;
    const long nozzle = d / kPitch;
    const long first = kNozzles - m.useNzlMax;
    if (nozzle < first || nozzle >= kNozzles) return -1;
    return static_cast<int>(nozzle - first);
}

std::vector<std::vector<Pick>> simulate(const Mode& m) {
    const int N = m.N;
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
            // The pass sent at the end of step j lives in buffer (j + 1) mod N.
            for (int j = k; j < k + N; ++j) {
                const int buf = (j + 1) % N;
                if (p.aBuf < 0) {
                    const int s = slotFor(m, line, F[static_cast<size_t>(j)], kFirstOrigin);
                    if (s >= 0) p.aBuf = buf, p.aNzl = s;
                }
                if (p.bBuf < 0) {
                    const int s = slotFor(m, line, F[static_cast<size_t>(j)], kSecondOrigin);
                    if (s >= 0) p.bBuf = buf, p.bNzl = s;
                }
            }
            if (p.aBuf < 0 || p.bBuf < 0) fail("mode " + m.name + ": no pass reaches row " + std::to_string(row));
            out[static_cast<size_t>(k)].push_back(p);
        }
    }
    // Each buffer must receive its slots in increasing order, so that a slot gap is never negative.
    for (int b = 0; b < N; ++b) {
        int lastA = -1, lastB = -1;
        for (int k = 0; k < N; ++k) {
            for (const Pick& p : out[static_cast<size_t>(k)]) {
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
    return out;
}

// Rows known of the machine's own tables.
void checkKnown(const Mode& m, const std::vector<std::vector<Pick>>& t) {
    auto eq = [&](int k, size_t r, Pick want) {
        const auto& step = t[static_cast<size_t>(k)];
        if (r >= step.size()) fail("mode " + m.name + ": known entry missing");
        const Pick& got = step[r];
        if (got.aBuf != want.aBuf || got.aNzl != want.aNzl || got.bBuf != want.bBuf || got.bNzl != want.bNzl)
            fail("mode " + m.name + ": known entry " + std::to_string(k) + "/" + std::to_string(r) + " is (" +
                 std::to_string(got.aBuf) + ", " + std::to_string(got.aNzl) + ", " + std::to_string(got.bBuf) + ", " +
                 std::to_string(got.bNzl) + ")");
    };
    if (m.name == "0300") {
        const Pick first[] = {{0, 0, 2, 37}, {3, 19, 1, 56}, {2, 38, 0, 0}, {1, 57, 3, 19}, {0, 1, 2, 38}};
        for (size_t r = 0; r < 5; ++r) eq(0, r, first[r]);
    }
    if (m.name == "0150") {
        const Pick first[] = {{0, 0, 1, 0}, {1, 1, 0, 0}, {0, 1, 1, 1}};
        for (size_t r = 0; r < 3; ++r) eq(0, r, first[r]);
        if (t[1].size() != 1) fail("mode 0150: step 1 must hold one entry");
        eq(1, 0, {1, 0, 0, 74});
    }
    if (m.name == "1200G") {
        const Pick first[] = {{5, 36, 13, 9}, {2, 46, 10, 19}, {15, 3, 7, 29}};
        for (size_t r = 0; r < 3; ++r) eq(0, r, first[r]);
    }
}

void checkEdge(const Mode& m, const std::vector<int>& edge) {
    std::vector<int> want;
    if (m.name == "0150") want = {0, 1};
    if (m.name == "0300") want = {0, 3, 2, 1};
    if (m.name == "0600") want = {0, 3, 6, 1, 4, 7, 2, 5};
    if (m.name == "1200") want = {0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12, 5, 14, 7};
    if (m.name == "1200G") want = {0, 7, 14, 5, 12, 3, 10, 1, 8, 15, 6, 13, 4, 11, 2, 9};
    if (m.name == "0600B")
        for (int k = 0; k < 16; ++k) want.push_back(k);
    if (m.name == "1200B") {
        for (int s = 0; s < 3; ++s)
            for (int v = s; v < 32; v += 3) want.push_back(v);
    }
    if (!want.empty() && want != edge) fail("mode " + m.name + ": edge order differs");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: gen_qnl_passes <out.cpp> <out.h>");
    std::ostringstream src, hdr;
    hdr << "// Generated by gen_qnl_passes: pass tables of the QNL print heads.\n"
           "#pragma once\n#include <cstdint>\n\nnamespace qnl {\n\n";
    src << "// Generated by gen_qnl_passes.\n#include \"qnl_pass_tables.h\"\n\nnamespace qnl {\n\n";
    for (const Mode& m : modes()) {
        if (static_cast<int>(m.feeds.size()) != m.N) fail("mode " + m.name + ": feed count");
        const std::string set = "QN_2H_" + m.name;
        std::vector<int> edge;
        for (int k = 0; k < m.N; ++k) edge.push_back((m.edgeMul * k) % m.N);
        checkEdge(m, edge);
        hdr << "// mode " << m.name << "\n";
        hdr << "constexpr int " << set << "_PassNum = " << m.N << ";\n";
        hdr << "constexpr std::uint8_t " << set << "_UseNzlMax = " << m.useNzlMax << ";\n";
        hdr << "constexpr std::uint16_t " << set << "_baseLFPitch = " << m.baseLFPitch << ";\n";
        hdr << "constexpr std::uint16_t " << set << "_edgeLFPitch = " << m.edgeLFPitch << ";\n";
        hdr << "constexpr int " << set << "_LineOffset = " << m.lineOffset << ";\n";
        for (const char* t : {"FeedTbl_", "PrtBufTbl_", "EdgeBufTbl_", "NzlCountTbl_"})
            hdr << "extern const std::uint8_t " << t << set << "[" << m.N << "];\n";
        auto list = [&](const std::string& name, auto value) {
            src << "const std::uint8_t " << name << "[" << m.N << "] = {";
            for (int k = 0; k < m.N; ++k) src << (k ? ", " : "") << value(k);
            src << "};\n";
        };
        list("FeedTbl_" + set, [&](int k) { return m.feeds[static_cast<size_t>(k)]; });
        list("PrtBufTbl_" + set, [&](int k) { return (k + 1) % m.N; });
        list("EdgeBufTbl_" + set, [&](int k) { return edge[static_cast<size_t>(k)]; });
        list("NzlCountTbl_" + set, [&](int k) { return m.feeds[static_cast<size_t>(k)]; });
        if (m.hasPick) {
            const auto t = simulate(m);
            checkKnown(m, t);
            hdr << "extern const std::uint8_t* const PickTbl_" << set << "[" << m.N << "];\n";
            for (int k = 0; k < m.N; ++k) {
                const auto& a = t[static_cast<size_t>(k)];
                const std::string name = "PickQN_2H_" + m.name + "_" + std::to_string(k);
                hdr << "extern const std::uint8_t " << name << "[" << a.size() * 4 << "];\n";
                src << "const std::uint8_t " << name << "[" << a.size() * 4 << "] = {";
                for (size_t r = 0; r < a.size(); ++r)
                    src << (r % 8 == 0 ? "\n    " : " ") << a[r].aBuf << ", " << a[r].aNzl << ", " << a[r].bBuf
                        << ", " << a[r].bNzl << ",";
                src << "\n};\n";
            }
            src << "const std::uint8_t* const PickTbl_" << set << "[" << m.N << "] = {";
            for (int k = 0; k < m.N; ++k) src << (k ? ", " : "") << "PickQN_2H_" << m.name << "_" << k;
            src << "};\n";
        }
        hdr << "\n";
        src << "\n";
    }
    hdr << "}  // namespace qnl\n";
    src << "}  // namespace qnl\n";
    std::ofstream(argv[1]) << src.str();
    std::ofstream(argv[2]) << hdr.str();
    return 0;
}
