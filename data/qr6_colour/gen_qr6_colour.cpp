// Generates the colour data of the QR6 core: the twenty 17 x 17 x 17 separation tables, the four grey tone curves
// and the interpolation weights.
//
// Separation tables: node (r, g, b) stands for the colour (R, G, B) = (16r, 16g, 16b), 16 read as 255. Its ink is
// the complement of the colour with the grey part (the smallest complement k) printed by all four inks: cyan =
// (255 - R - k) x gain + k x black / 255, magenta and yellow likewise, black = k x black / 255, each clamped to
// 0..255. black is the table's black level (255 for the 03 and 06 tables, 178 for qr12i and qr12g, 192 for qr12p)
// and gain, between 13/16 and 19/16, differs between tables so that each has its own rendering. White is then no
// ink at all, black the table's black level in every ink, and every grey node the same amount in all four inks.
//
// Grey curves: piecewise linear through their entries at 0, 128 and 255, so rising with 255 at the top.
// Weights: entry [fr][fg][fb][corner] = floor(a x b x c x 255 / 4096), a = fr for a corner with red 1, 16 - fr
// otherwise, and likewise for green and blue; corners in the order 000, 100, 010, 110, 001, 101, 011, 111.
//
// Every stated entry is checked before anything is written.
//
// Usage: gen_qr6_colour <out dir>   (writes qr6_colour_<name>.cpp per table and qr6_colour_tables.h)
#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kNodes = 17;
constexpr int kEntries = kNodes * kNodes * kNodes * 4;

struct TableSpec {
    const char* name;
    int black;
    int gain16;  // gain x 16
};

// Names as the build uses them; the sixth character is m for the first member of a pair, v for the second, a for
// a table used for both.
constexpr TableSpec kTables[] = {
    {"qr03nv01a5", 255, 15}, {"qr03nm02a1", 255, 16}, {"qr03na01a5", 255, 14}, {"qr06nv01a2", 255, 15},
    {"qr06nm01a2", 255, 16}, {"qr06iv01aa", 255, 17}, {"qr06im01aa", 255, 18}, {"qr06ia01aa", 255, 16},
    {"qr12iv01a3", 178, 17}, {"qr12im01a3", 178, 18}, {"qr12gv01a3", 178, 18}, {"qr12gm01a3", 178, 19},
    {"qr12ga01a3", 178, 17}, {"qr06pv01aa", 255, 17}, {"qr06pm01aa", 255, 18}, {"qr12pv01a5", 192, 18},
    {"qr12pm01a5", 192, 19}, {"qr12pa01a5", 192, 17}, {"qr03ov01a6", 255, 13}, {"qr03om01a6", 255, 14},
};

struct GreySpec {
    const char* name;
    int at0, at128, at255;
};
constexpr GreySpec kGreys[] = {
    {"GrayTbl300", 0, 196, 255},
    {"GrayTbl600", 0, 205, 255},
    {"GrayTbl1200GL", 77, 230, 255},
    {"GrayTbl1200PH", 63, 226, 255},
};

int failures = 0;
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "gen_qr6_colour: %s\n", what.c_str());
        ++failures;
    }
}

int level(int node) { return node == 16 ? 255 : node * 16; }

std::vector<int> separation(const TableSpec& t) {
    std::vector<int> e(kEntries);
    for (int r = 0; r < kNodes; ++r)
        for (int g = 0; g < kNodes; ++g)
            for (int b = 0; b < kNodes; ++b) {
                const int c = 255 - level(r), m = 255 - level(g), y = 255 - level(b);
                const int k = std::min({c, m, y});
                const int grey = k * t.black / 255;
                const int at = 1156 * r + 68 * g + 4 * b;
                e[at + 0] = std::clamp((c - k) * t.gain16 / 16 + grey, 0, 255);
                e[at + 1] = std::clamp((m - k) * t.gain16 / 16 + grey, 0, 255);
                e[at + 2] = std::clamp((y - k) * t.gain16 / 16 + grey, 0, 255);
                e[at + 3] = grey;
            }
    return e;
}

void checkSeparation(const TableSpec& t, const std::vector<int>& e) {
    const std::string n = t.name;
    const int white = 1156 * 16 + 68 * 16 + 4 * 16;
    for (int i = 0; i < 4; ++i) {
        check(e[white + i] == 0, n + ": white is no ink");
        check(e[i] == t.black, n + ": black node");
    }
    const std::string group = n.substr(0, 5);
    const int want = group == "qr12i" || group == "qr12g" ? 178 : group == "qr12p" ? 192 : 255;
    check(t.black == want, n + ": black level of its group");
    for (int v = 0; v < kNodes; ++v) {
        const int at = 1156 * v + 68 * v + 4 * v;
        check(e[at] == e[at + 1] && e[at] == e[at + 2] && e[at] == e[at + 3], n + ": grey node with four equal inks");
    }
    for (int x : e) check(x >= 0 && x <= 255, n + ": ink in 0..255");
}

std::vector<int> greyCurve(const GreySpec& g) {
    std::vector<int> c(256);
    for (int i = 0; i < 256; ++i)
        c[i] = i <= 128 ? g.at0 + (g.at128 - g.at0) * i / 128 : g.at128 + (g.at255 - g.at128) * (i - 128) / 127;
    check(c[0] == g.at0 && c[128] == g.at128 && c[255] == g.at255, std::string(g.name) + ": stated entries");
    for (int i = 1; i < 256; ++i) check(c[i] >= c[i - 1], std::string(g.name) + ": rising");
    check(c[255] == 255, std::string(g.name) + ": 255 at the top");
    return c;
}

std::vector<int> weights() {
    std::vector<int> w(16 * 16 * 16 * 8);
    for (int fr = 0; fr < 16; ++fr)
        for (int fg = 0; fg < 16; ++fg)
            for (int fb = 0; fb < 16; ++fb)
                for (int corner = 0; corner < 8; ++corner) {
                    const int a = (corner & 1) ? fr : 16 - fr;
                    const int b = (corner & 2) ? fg : 16 - fg;
                    const int c = (corner & 4) ? fb : 16 - fb;
                    w[((fr * 16 + fg) * 16 + fb) * 8 + corner] = a * b * c * 255 / 4096;
                }
    check(w[0] == 255, "WeightTbl: the base corner of a node takes everything");
    // fr = 8 alone: corners 000 and 100 share it, 127 each.
    check(w[((8 * 16) * 16) * 8 + 0] == 127 && w[((8 * 16) * 16) * 8 + 1] == 127, "WeightTbl: half way in red");
    return w;
}

std::string bytes(const std::vector<int>& v) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size(); ++i) o << (i % 24 == 0 ? "\n    " : " ") << v[i] << ",";
    return o.str();
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream f(path);
    f << text;
    return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: gen_qr6_colour <out dir>\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::vector<int>> seps;
    for (const TableSpec& t : kTables) {
        seps.push_back(separation(t));
        checkSeparation(t, seps.back());
    }
    std::vector<std::vector<int>> greys;
    for (const GreySpec& g : kGreys) greys.push_back(greyCurve(g));
    const std::vector<int> w = weights();
    if (failures) return 1;

    std::ostringstream h;
    h << "// Generated by gen_qr6_colour: the colour data of the QR6 core. Do not edit.\n#pragma once\n\n"
         "namespace qr6 {\n\n"
         "// Separation tables: [R node][G node][B node][C, M, Y, K], ink 0..255.\n";
    bool ok = true;
    for (size_t i = 0; i < std::size(kTables); ++i) {
        h << "extern const unsigned char " << kTables[i].name << "[17 * 17 * 17 * 4];\n";
        ok &= write(dir + "/qr6_colour_" + kTables[i].name + ".cpp",
                    std::string("// Generated by gen_qr6_colour. Do not edit.\n#include \"qr6_colour_tables.h\"\n\n"
                                "namespace qr6 {\nconst unsigned char ") +
                        kTables[i].name + "[17 * 17 * 17 * 4] = {" + bytes(seps[i]) + "\n};\n}  // namespace qr6\n");
    }
    h << "\n// Grey tone curves of the quality steps.\n";
    std::ostringstream g;
    g << "// Generated by gen_qr6_colour. Do not edit.\n#include \"qr6_colour_tables.h\"\n\nnamespace qr6 {\n";
    for (size_t i = 0; i < std::size(kGreys); ++i) {
        h << "extern const unsigned char " << kGreys[i].name << "[256];\n";
        g << "const unsigned char " << kGreys[i].name << "[256] = {" << bytes(greys[i]) << "\n};\n";
    }
    // 8-bit bands take their grey through this palette; it is the identity, so curve 6 equals curve 5.
    std::vector<int> palette(256);
    for (int i = 0; i < 256; ++i) palette[static_cast<size_t>(i)] = i;
    h << "extern const unsigned char aulPalette256gray[256];\n";
    g << "const unsigned char aulPalette256gray[256] = {" << bytes(palette) << "\n};\n";
    h << "\n// Interpolation weights: [fr][fg][fb][corner 000, 100, 010, 110, 001, 101, 011, 111].\n"
         "extern const unsigned char WeightTbl[16][16][16][8];\n\n}  // namespace qr6\n";
    g << "const unsigned char WeightTbl[16][16][16][8] = {" << bytes(w) << "\n};\n}  // namespace qr6\n";
    ok &= write(dir + "/qr6_colour_misc.cpp", g.str());
    ok &= write(dir + "/qr6_colour_tables.h", h.str());
    return ok ? 0 : 1;
}
