// Generates the pass tables of the four-head print head: 150 nozzles per ink, 8/1200 inch apart, every pass
// carrying all four inks.
//
// Each pass mode is given by its interleave: in step k of the cycle, incoming row i goes to pass buffer
// B_k[i mod P] at nozzle row S_k[i mod P] + d * floor(i / P). Most modes rotate one pattern through the buffers
// (B_k[j] = (B_0[j] + k) mod P, S_k = S_0); the 300-dpi modes spell out four steps over two buffers. After its rows
// a step sends buffer PrtBufTbl[k], fed FeedTbl[k] rows of baseLFPitch units.
//
// The generator then checks the head geometry it was written for, so that a slip in the data fails the build:
// simulating three cycles, every row must print on a line that is its own row times the row pitch plus one
// constant of the mode (with F the paper fed up to the pass, nozzle row p prints line F + 8p + constant); the
// nozzle rows filed into a buffer between two of its sends must rise and stay below UseNzlMax; and the page-end
// flush must be able to shift every buffer by whole nozzle rows.
//
// Usage: gen_passes4 <out.cpp> <out_g2.cpp> <out.h>
//   out_g2.cpp holds the 45-nozzle mode alone, which only the first model set links.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kNozzleRows = 150;
constexpr int kRowUnits = 8;  // one nozzle row, 1/1200 inch

struct Step {
    int rows;
    std::vector<int> buf;  // B_k, P entries
    std::vector<int> pin;  // S_k, P entries
};

struct Mode {
    std::string name;
    int P;             // pass buffers
    int useNzlMax;     // nozzle rows a pass drives
    int baseLFPitch;   // feed units per row
    int edgeLFPitch;   // rows fed between the buffers of the page-end flush
    int d;             // nozzle rows between two rows of one buffer in one step
    std::vector<Step> steps;
    std::vector<int> feed;     // FeedTbl, rows
    std::vector<int> prtBuf;   // PrtBufTbl
    std::vector<int> edgeBuf;  // EdgeBufTbl, P entries
};

[[noreturn]] void fail(const std::string& msg) {
    std::fprintf(stderr, "gen_passes4: %s\n", msg.c_str());
    std::exit(1);
}

// A mode whose steps rotate one pattern through its buffers: P steps, each sending the next buffer.
Mode rotating(std::string name, int useNzlMax, int base, int edge, int d, int rows, std::vector<int> b0,
              std::vector<int> s0, std::vector<int> edgeBuf) {
    Mode m{std::move(name), static_cast<int>(b0.size()), useNzlMax, base, edge, d, {}, {}, {}, std::move(edgeBuf)};
    for (int k = 0; k < m.P; ++k) {
        Step s{rows, {}, s0};
        for (int b : b0) s.buf.push_back((b + k) % m.P);
        m.steps.push_back(std::move(s));
        m.feed.push_back(rows);
        m.prtBuf.push_back((k + 1) % m.P);
    }
    return m;
}

// The 300-dpi modes: four explicit steps over two buffers.
Mode twoBuffer(std::string name, int useNzlMax, int feed, std::vector<Step> steps) {
    Mode m{std::move(name), 2, useNzlMax, 4, 1, 1, std::move(steps), std::vector<int>(4, feed), {1, 0, 1, 0}, {0, 1}};
    return m;
}

std::vector<Mode> modes() {
    const std::vector<int> b600 = {1, 2, 3, 0};
    const std::vector<int> e600 = {0, 1, 2, 3};
    const std::vector<int> b600B = {3, 6, 1, 4, 7, 2, 5, 0};
    const std::vector<int> b1200 = {5, 2, 7, 4, 1, 6, 3, 0};
    const std::vector<int> e1200 = {0, 7, 6, 5, 4, 3, 2, 1};
    const std::vector<int> b1200B = {9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12, 5, 14, 7, 0};
    const std::vector<int> e1200B = {0, 11, 6, 1, 12, 7, 2, 13, 8, 3, 14, 9, 4, 15, 10, 5};
    return {
        rotating("0150", 150, 8, 1, 1, 150, {0}, {0}, {0}),
        twoBuffer("0300", 150, 149,
                  {{151, {1, 0}, {74, 0}}, {147, {0, 1}, {75, 1}}, {149, {1, 0}, {74, 0}}, {149, {0, 1}, {74, 0}}}),
        twoBuffer("0300G", 100, 99,
                  {{101, {1, 0}, {49, 0}}, {97, {0, 1}, {50, 1}}, {99, {1, 0}, {49, 0}}, {99, {0, 1}, {49, 0}}}),
        rotating("0600", 149, 2, 1, 1, 149, b600, {111, 74, 37, 0}, e600),
        rotating("0600G", 97, 2, 1, 1, 97, b600, {72, 48, 24, 0}, e600),
        rotating("0600B", 149, 2, 1, 2, 75, b600B, {92, 36, 130, 74, 18, 112, 56, 0}, {0, 3, 6, 1, 4, 7, 2, 5}),
        rotating("1200", 149, 1, 3, 1, 149, b1200, {55, 111, 18, 74, 130, 37, 93, 0}, e1200),
        rotating("1200G", 93, 1, 3, 1, 93, b1200, {34, 69, 11, 46, 81, 23, 58, 0}, e1200),
        rotating("1200G2", 45, 1, 3, 1, 45, b1200, {16, 33, 5, 22, 39, 11, 28, 0}, e1200),
        rotating("1200B", 145, 1, 3, 2, 73, b1200B,
                 {62, 126, 44, 108, 26, 90, 8, 72, 136, 54, 118, 36, 100, 18, 82, 0}, e1200B),
        rotating("1200BG", 81, 1, 3, 2, 41, b1200B, {34, 70, 24, 60, 14, 50, 4, 40, 76, 30, 66, 20, 56, 10, 46, 0},
                 e1200B),
    };
}

struct Pick {
    int buf, pin;
};

std::vector<std::vector<Pick>> pickRows(const Mode& m) {
    std::vector<std::vector<Pick>> out;
    for (const Step& s : m.steps) {
        std::vector<Pick> row;
        for (int i = 0; i < s.rows; ++i) {
            const int j = i % m.P;
            row.push_back({s.buf[static_cast<size_t>(j)], s.pin[static_cast<size_t>(j)] + m.d * (i / m.P)});
        }
        out.push_back(std::move(row));
    }
    return out;
}

void checkGeometry(const Mode& m, const std::vector<std::vector<Pick>>& picks) {
    const int K = static_cast<int>(m.steps.size());
    if (static_cast<int>(m.feed.size()) != K || static_cast<int>(m.prtBuf.size()) != K)
        fail(m.name + ": step tables of unequal length");
    if (static_cast<int>(m.edgeBuf.size()) != m.P) fail(m.name + ": flush order of the wrong length");
    for (int b = 0; b < m.P; ++b) {
        bool sent = false;
        for (int k = 0; k < K; ++k) sent |= m.prtBuf[static_cast<size_t>(k)] == b;
        if (!sent) fail(m.name + ": buffer " + std::to_string(b) + " is never sent");
    }
    // Three cycles: rows filed, passes sent with their cumulative feed.
    std::vector<int> next(static_cast<size_t>(m.P), 0);  // lowest nozzle row still free per buffer
    std::vector<std::vector<std::pair<long, int>>> open(static_cast<size_t>(m.P));  // (page row, nozzle row)
    long fed = 0, row = 0;
    bool haveConstant = false;
    long constant = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int k = 0; k < K; ++k) {
            for (const Pick& p : picks[static_cast<size_t>(k)]) {
                if (p.buf < 0 || p.buf >= m.P) fail(m.name + ": buffer out of range");
                if (p.pin < next[static_cast<size_t>(p.buf)] || p.pin >= m.useNzlMax)
                    fail(m.name + ": step " + std::to_string(k) + " files nozzle row " + std::to_string(p.pin) +
                         " of buffer " + std::to_string(p.buf) + " out of order or past the head");
                next[static_cast<size_t>(p.buf)] = p.pin + 1;
                open[static_cast<size_t>(p.buf)].push_back({row++, p.pin});
            }
            fed += static_cast<long>(m.feed[static_cast<size_t>(k)]) * m.baseLFPitch;
            const int b = m.prtBuf[static_cast<size_t>(k)];
            for (auto [r, pin] : open[static_cast<size_t>(b)]) {
                const long c = r * m.baseLFPitch - fed - static_cast<long>(kRowUnits) * pin;
                if (!haveConstant) {
                    constant = c;
                    haveConstant = true;
                } else if (c != constant) {
                    fail(m.name + ": row " + std::to_string(r) + " prints off its line");
                }
            }
            open[static_cast<size_t>(b)].clear();
            next[static_cast<size_t>(b)] = 0;
        }
    }
    // The page-end flush: buffer i of the flush order goes out EdgeBufTbl[i] steps early, after a feed of
    // edgeLFPitch rows; its rows move down by the feed it missed, which must be whole nozzle rows.
    for (int k = 0; k < K; ++k)
        for (int i = 1; i < m.P; ++i) {
            long missed = 0;
            for (int e = 1; e <= m.edgeBuf[static_cast<size_t>(i)]; ++e)
                missed += static_cast<long>(m.feed[static_cast<size_t>((k + e) % K)]) * m.baseLFPitch;
            missed -= static_cast<long>(i) * m.edgeLFPitch * m.baseLFPitch;
            if (missed < 0 || missed % kRowUnits != 0)
                fail(m.name + ": flush of buffer " + std::to_string(i) + " from step " + std::to_string(k) +
                     " does not shift by whole nozzle rows");
        }
    if (m.useNzlMax > kNozzleRows) fail(m.name + ": more nozzle rows than the head has");
}

// Rows stated for the machine's own tables: what the data above must give back.
void checkStated(const Mode& m, const std::vector<std::vector<Pick>>& t) {
    if (m.name == "0600") {
        const Pick want[] = {{1, 111}, {2, 74}, {3, 37}, {0, 0}, {1, 112}};
        for (size_t r = 0; r < 5; ++r)
            if (t[0][r].buf != want[r].buf || t[0][r].pin != want[r].pin)
                fail("0600: step 0 row " + std::to_string(r) + " differs from the stated entry");
        if (t[0].size() != 149 || m.feed[0] != 149 || m.prtBuf[0] != 1) fail("0600: step 0 must send buffer 1 after 149 rows");
    }
    if (m.name == "0150" && (t.size() != 1 || t[0].size() != 150 || m.feed[0] * m.baseLFPitch != 1200))
        fail("0150: one step of 150 rows fed one inch");
    if (m.name == "0300" && (t.size() != 4 || m.P != 2)) fail("0300: four steps over two buffers");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: gen_passes4 <out.cpp> <out_g2.cpp> <out.h>");
    std::ostringstream src, srcG2, hdr;
    hdr << "// Generated by gen_passes4: pass tables of the four-head print head.\n"
           "#pragma once\n#include <cstdint>\n\n";
    src << "// Generated by gen_passes4.\n#include \"qnm_pass_tables4.h\"\n\n";
    srcG2 << "// Generated by gen_passes4: the 45-nozzle mode.\n#include \"qnm_pass_tables4.h\"\n\n";
    for (const Mode& m : modes()) {
        const auto picks = pickRows(m);
        checkGeometry(m, picks);
        checkStated(m, picks);
        std::ostringstream& out = m.name == "1200G2" ? srcG2 : src;
        const int K = static_cast<int>(m.steps.size());
        const std::string set = "QN_4H_" + m.name;
        hdr << "// mode " << m.name << "\n";
        hdr << "constexpr int " << set << "_PassNum = " << m.P << ";\n";
        hdr << "constexpr int " << set << "_StepNum = " << K << ";\n";
        hdr << "constexpr std::uint8_t " << set << "_UseNzlMax = " << m.useNzlMax << ";\n";
        hdr << "constexpr short " << set << "_baseLFPitch = " << m.baseLFPitch << ";\n";
        hdr << "constexpr short " << set << "_edgeLFPitch = " << m.edgeLFPitch << ";\n";
        hdr << "extern const std::uint16_t FeedTbl_" << set << "[" << K << "];\n";
        hdr << "extern const std::uint8_t PrtBufTbl_" << set << "[" << K << "];\n";
        hdr << "extern const std::uint8_t EdgeBufTbl_" << set << "[" << m.P << "];\n";
        hdr << "extern const std::uint16_t NzlCountTbl_" << set << "[" << K << "];\n";
        hdr << "extern const std::uint8_t* const PickTbl_" << set << "[" << K << "];\n";
        auto list = [&](const char* type, const std::string& name, const std::vector<int>& v) {
            out << "const " << type << " " << name << "[" << v.size() << "] = {";
            for (size_t k = 0; k < v.size(); ++k) out << (k ? ", " : "") << v[k];
            out << "};\n";
        };
        std::vector<int> counts;
        for (const Step& s : m.steps) counts.push_back(s.rows);
        list("std::uint16_t", "FeedTbl_" + set, m.feed);
        list("std::uint8_t", "PrtBufTbl_" + set, m.prtBuf);
        list("std::uint8_t", "EdgeBufTbl_" + set, m.edgeBuf);
        list("std::uint16_t", "NzlCountTbl_" + set, counts);
        for (int k = 0; k < K; ++k) {
            const auto& a = picks[static_cast<size_t>(k)];
            const std::string name = "PickQN_4H_" + m.name + "_" + std::to_string(k);
            hdr << "extern const std::uint8_t " << name << "[" << a.size() * 2 << "];\n";
            out << "const std::uint8_t " << name << "[" << a.size() * 2 << "] = {";
            for (size_t r = 0; r < a.size(); ++r)
                out << (r % 12 == 0 ? "\n    " : " ") << a[r].buf << ", " << a[r].pin << ",";
            out << "\n};\n";
        }
        out << "const std::uint8_t* const PickTbl_" << set << "[" << K << "] = {";
        for (int k = 0; k < K; ++k) out << (k ? ", " : "") << "PickQN_4H_" << m.name << "_" << k;
        out << "};\n\n";
        hdr << "\n";
    }
    std::ofstream(argv[1]) << src.str();
    std::ofstream(argv[2]) << srcG2.str();
    std::ofstream(argv[3]) << hdr.str();
    return 0;
}
