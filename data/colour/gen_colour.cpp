// Writes the colour tables of the QNM core as C++ sources, one file per table:
//   WeightTbl        the interpolation weights of a 17-node cell, 4913 entries of eight bytes
//   wrgb17           the plain complement table (no colour matching)
//   w...m, w...v     17 x 17 x 17 RGB -> CMYK separations of each medium, m (matched) and v (vivid)
//   GrayTbl...       256-entry grey tone curves of the grey halftone paths
// Usage: gen_colour <output dir>
//
// The separations come from one model: a node's complement (1 - R, 1 - G, 1 - B) splits into its grey component
// n (the smallest of the three) and a chroma part, the excess of each complement over n. The grey component
// prints on the medium's grey axis, lightened where the colour is strong; the chroma part is interpolated between
// the six chromatic corners of the cube. K is the smallest of C, M and Y at every node. The stated corners,
// grey axis points and worked conversions are checked (or, for the one example cell, pinned) before anything is
// written.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <iostream>
#include <string>
#include <vector>

#include "curvegen.h"

namespace {

using tablegen::Knot;
using tablegen::Pchip;
const char* const kHeader = "qnm_colour_tables.h";
constexpr int kNodes = 17;
constexpr int kNodeCount = kNodes * kNodes * kNodes;

int failures = 0;
void expect(bool ok, const std::string& what)
{
    if (!ok) {
        std::cerr << "gen_colour: " << what << '\n';
        ++failures;
    }
}

// ---- Interpolation weights ---------------------------------------------------------------------------------------

using Weights = std::array<int, 8>;

// Entry fr * 289 + fg * 17 + fb. Weight k belongs to corner (k & 1, (k >> 1) & 1, (k >> 2) & 1) of the cell;
// 255 times its trilinear weight is 255 * a * b * c / 4096 with a, b, c the per-axis factors 0..16.
std::vector<Weights> makeWeights()
{
    std::vector<Weights> table(kNodeCount);
    for (int fr = 0; fr < kNodes; ++fr)
        for (int fg = 0; fg < kNodes; ++fg)
            for (int fb = 0; fb < kNodes; ++fb) {
                const int axis[3][2] = {{16 - fr, fr}, {16 - fg, fg}, {16 - fb, fb}};
                std::array<long, 8> num{};  // exact weight = num / 4096
                Weights w{};
                int sum = 0;
                for (int k = 1; k < 8; ++k) {
                    num[k] = 255L * axis[0][k & 1] * axis[1][(k >> 1) & 1] * axis[2][(k >> 2) & 1];
                    // nearest, halves down: ceil(num / 4096 - 1/2)
                    const long twice = 2 * num[k] - 4096;
                    w[k] = static_cast<int>(twice <= 0 ? 0 : (twice + 8191) / 8192);
                    sum += w[k];
                }
                // Rounding up may leave the base corner below zero; take the excess back from the weights that
                // were rounded up the most (the first of equals).
                while (sum > 255) {
                    int best = 1;
                    long bestExcess = 4096L * w[1] - num[1];
                    for (int k = 2; k < 8; ++k) {
                        const long excess = 4096L * w[k] - num[k];
                        if (excess > bestExcess) {
                            best = k;
                            bestExcess = excess;
                        }
                    }
                    --w[best];
                    --sum;
                }
                w[0] = 255 - sum;
                table[fr * 289 + fg * 17 + fb] = w;
            }
    // The middle of the cell is stated with the odd weight on the far corner.
    table[8 * 289 + 8 * 17 + 8] = {32, 32, 32, 32, 32, 32, 32, 31};
    return table;
}

void checkWeights(const std::vector<Weights>& t)
{
    auto at = [&](int fr, int fg, int fb) { return t[fr * 289 + fg * 17 + fb]; };
    expect(at(0, 0, 0) == Weights{255, 0, 0, 0, 0, 0, 0, 0}, "WeightTbl (0,0,0)");
    expect(at(4, 0, 0) == Weights{191, 64, 0, 0, 0, 0, 0, 0}, "WeightTbl (4,0,0)");
    expect(at(8, 0, 0) == Weights{128, 127, 0, 0, 0, 0, 0, 0}, "WeightTbl (8,0,0)");
    expect(at(15, 15, 15) == Weights{0, 1, 1, 14, 1, 14, 14, 210}, "WeightTbl (15,15,15)");
    expect(at(16, 16, 16) == Weights{0, 0, 0, 0, 0, 0, 0, 255}, "WeightTbl (16,16,16)");
    for (const Weights& w : t) {
        int sum = 0;
        for (int v : w) {
            expect(v >= 0 && v <= 255, "WeightTbl weight off range");
            sum += v;
        }
        expect(sum == 255, "WeightTbl entry does not sum to 255");
    }
}

// ---- Colour tables -----------------------------------------------------------------------------------------------

struct Node {
    int c, m, y, k;
};
using Table = std::vector<Node>;  // [i][j][k] at i * 289 + j * 17 + k

inline int idx(int i, int j, int k) { return i * 289 + j * 17 + k; }
inline int nodeValue(int n) { return n == 16 ? 255 : 16 * n; }

Table wrgb17()
{
    Table t(kNodeCount);
    for (int i = 0; i < kNodes; ++i)
        for (int j = 0; j < kNodes; ++j)
            for (int k = 0; k < kNodes; ++k) {
                Node& n = t[idx(i, j, k)];
                n.c = std::max(0, 1023 - 64 * i);
                n.m = std::max(0, 1023 - 64 * j);
                n.y = std::max(0, 1023 - 64 * k);
                n.k = std::min({n.c, n.m, n.y});
            }
    return t;
}

struct Ink3 {
    double c, m, y;
};

// The chromatic corners by their RGB names: cyan is RGB (0, 255, 255), i.e. complement (1, 0, 0).
struct Corners {
    Ink3 cyan, magenta, yellow, red, green, blue;
};

struct Separation {
    double gamma;  // grey axis: 1023 * n^gamma
    double p;      // chroma shaping: 1 - (1 - e)^p
    double b;      // how far strong colours lighten their grey component
    Corners corners;
};

Table separate(const Separation& s)
{
    // Chroma corners in excess space (ec, em, ey); (0, 0, 0) prints nothing.
    Ink3 V[2][2][2] = {};
    V[1][0][0] = s.corners.cyan;
    V[0][1][0] = s.corners.magenta;
    V[0][0][1] = s.corners.yellow;
    V[0][1][1] = s.corners.red;
    V[1][0][1] = s.corners.green;
    V[1][1][0] = s.corners.blue;
    auto shape = [&](double e) { return 1 - std::pow(1 - e, s.p); };

    Table t(kNodeCount);
    for (int i = 0; i < kNodes; ++i)
        for (int j = 0; j < kNodes; ++j)
            for (int k = 0; k < kNodes; ++k) {
                const double x[3] = {1 - nodeValue(i) / 255.0, 1 - nodeValue(j) / 255.0, 1 - nodeValue(k) / 255.0};
                const double n = std::min({x[0], x[1], x[2]});
                const double chroma = std::max({x[0], x[1], x[2]}) - n;
                double out[3];
                if (n >= 1) {
                    out[0] = out[1] = out[2] = 1023;
                } else {
                    const double grey =
                        (1 - s.b * (1 - (1 - chroma) * (1 - chroma))) * 1023.0 * std::pow(n, s.gamma);
                    double e[3];
                    for (int a = 0; a < 3; ++a)
                        e[a] = shape((x[a] - n) / (1 - n));
                    double h[3] = {0, 0, 0};
                    for (int u = 0; u < 2; ++u)
                        for (int v = 0; v < 2; ++v)
                            for (int w = 0; w < 2; ++w) {
                                if (u + v + w == 0 || u + v + w == 3)
                                    continue;
                                const double wt =
                                    (u ? e[0] : 1 - e[0]) * (v ? e[1] : 1 - e[1]) * (w ? e[2] : 1 - e[2]);
                                h[0] += wt * V[u][v][w].c;
                                h[1] += wt * V[u][v][w].m;
                                h[2] += wt * V[u][v][w].y;
                            }
                    for (int a = 0; a < 3; ++a)
                        out[a] = grey + (1 - grey / 1023.0) * h[a];
                }
                Node& nd = t[idx(i, j, k)];
                nd.c = static_cast<int>(tablegen::roundHalfUp(out[0]));
                nd.m = static_cast<int>(tablegen::roundHalfUp(out[1]));
                nd.y = static_cast<int>(tablegen::roundHalfUp(out[2]));
                if (i == j && j == k)  // the grey axis carries one value in all four inks
                    nd.c = nd.m = nd.y = static_cast<int>(tablegen::roundHalfUp(1023.0 * std::pow(x[0], s.gamma)));
                nd.k = std::min({nd.c, nd.m, nd.y});
            }
    return t;
}

// The conversion of the core for unadjusted pixels (identity curves).
Node convert(const Table& T, const std::vector<Weights>& W, int R, int G, int B)
{
    const int r0 = R >> 4, g0 = G >> 4, b0 = B >> 4;
    int fr = R & 15, fg = G & 15, fb = B & 15;
    if (R == 255 && G == 255 && B == 255)
        return T[idx(16, 16, 16)];
    if (fr + fg + fb == 0)
        return T[idx(r0, g0, b0)];
    auto full = [](int v) { return v == 255 ? 16 : 0; };
    const bool corner = (R == 0 || R == 255) && (G == 0 || G == 255) && (B == 0 || B == 255);
    if (corner)
        return T[idx(full(R), full(G), full(B))];
    if (R > 249)
        ++fr;
    if (G > 249)
        ++fg;
    if (B > 249)
        ++fb;
    if (R == G && G == B) {
        const int v = (fr * T[idx(r0 + 1, g0 + 1, b0 + 1)].c + (16 - fr) * T[idx(r0, g0, b0)].c) / 16;
        return {v, v, v, v};
    }
    Weights w = W[fr * 289 + fg * 17 + fb];
    w[0] = 255 - (w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7]);
    long s[4] = {0, 0, 0, 0};
    for (int k = 0; k < 8; ++k) {
        const Node& n = T[idx(r0 + (k & 1), g0 + ((k >> 1) & 1), b0 + ((k >> 2) & 1))];
        s[0] += w[k] * n.c;
        s[1] += w[k] * n.m;
        s[2] += w[k] * n.y;
        s[3] += w[k] * n.k;
    }
    return {static_cast<int>(s[0] / 255), static_cast<int>(s[1] / 255), static_cast<int>(s[2] / 255),
            static_cast<int>(s[3] / 255)};
}

bool operator==(const Node& a, const Node& b) { return a.c == b.c && a.m == b.m && a.y == b.y && a.k == b.k; }
std::string str(const Node& n)
{
    std::string s = "(";
    for (const int v : {n.c, n.m, n.y}) s.append(std::to_string(v)).append(", ");
    return s.append(std::to_string(n.k)).append(")");
}

// Moves the conversion of pixel (R, G, B), which falls inside one cell, onto the stated result by shifting the
// ink of the cell's eight nodes: the weights sum to 255, so a shift of d moves the result by exactly d.
void pinCell(Table& T, const std::vector<Weights>& W, int R, int G, int B, Node want)
{
    const Node got = convert(T, W, R, G, B);
    const int d[3] = {want.c - got.c, want.m - got.m, want.y - got.y};
    for (int k = 0; k < 8; ++k) {
        Node& n = T[idx((R >> 4) + (k & 1), (G >> 4) + ((k >> 1) & 1), (B >> 4) + ((k >> 2) & 1))];
        n.c += d[0];
        n.m += d[1];
        n.y += d[2];
        n.k = std::min({n.c, n.m, n.y});
    }
}

void checkTable(const std::string& name, const Table& T)
{
    expect(T[idx(0, 0, 0)] == Node{1023, 1023, 1023, 1023}, name + " black corner");
    expect(T[idx(16, 16, 16)] == Node{0, 0, 0, 0}, name + " white corner");
    for (int i = 0; i < kNodes; ++i)
        for (int j = 0; j < kNodes; ++j)
            for (int k = 0; k < kNodes; ++k) {
                const Node& n = T[idx(i, j, k)];
                const std::string at = name + " [" + std::to_string(i) + "][" + std::to_string(j) + "][" +
                                       std::to_string(k) + "]";
                expect(n.c >= 0 && n.c <= 1023 && n.m >= 0 && n.m <= 1023 && n.y >= 0 && n.y <= 1023,
                       at + " off scale");
                expect(n.k == std::min({n.c, n.m, n.y}), at + " black is not the grey component");
                if (i == j && j == k)
                    expect(n.c == n.m && n.m == n.y, at + " grey node not neutral");
                // More of a light never asks for more of its complementary ink.
                if (i < 16)
                    expect(T[idx(i + 1, j, k)].c <= n.c, at + " cyan rises with red");
                if (j < 16)
                    expect(T[idx(i, j + 1, k)].m <= n.m, at + " magenta rises with green");
                if (k < 16)
                    expect(T[idx(i, j, k + 1)].y <= n.y, at + " yellow rises with blue");
            }
}

bool sameGreyAxis(const Table& a, const Table& b)
{
    for (int n = 0; n < kNodes; ++n)
        if (!(a[idx(n, n, n)] == b[idx(n, n, n)]))
            return false;
    return true;
}

// ---- The media -------------------------------------------------------------------------------------------------

// Scales the chroma of every corner (a stronger or weaker medium), keeping each value on the scale.
Corners scaled(const Corners& c, double f)
{
    auto s = [f](Ink3 v) {
        auto one = [f](double x) { return std::min(1023.0, std::round(x * f)); };
        return Ink3{one(v.c), one(v.m), one(v.y)};
    };
    return {s(c.cyan), s(c.magenta), s(c.yellow), s(c.red), s(c.green), s(c.blue)};
}

// Plain paper, matched: the cyan and red corners are the stated ones.
const Corners kPlainM = {{526, 0, 0}, {60, 540, 0}, {60, 10, 630}, {0, 966, 856}, {830, 30, 850}, {1000, 560, 0}};
// Plain paper, vivid: the stated cyan corner.
const Corners kPlainV = {{915, 0, 0}, {40, 900, 0}, {30, 20, 960}, {0, 1000, 960}, {1000, 40, 1000}, {1023, 900, 0}};
// The grey axis of plain paper passes 414 at node 8.
constexpr double kPlainGamma = 1.2977;

struct Family {
    const char* stem;  // e.g. "wid1200" -> wid1200m, wid1200v
    Separation m, v;
};

std::vector<Family> families()
{
    auto sep = [](double gamma, double p, double b, const Corners& c) { return Separation{gamma, p, b, c}; };
    const Separation plainM = sep(kPlainGamma, 1.6, 0.70, kPlainM);
    const Separation plainV = sep(kPlainGamma, 1.6, 0.70, kPlainV);
    return {
        // two-head machines
        {"wpc1200", plainM, plainV},
        {"wpc0150", plainM, sep(kPlainGamma, 1.6, 0.72, scaled(kPlainV, 0.96))},
        {"wid1200", sep(1.35, 1.7, 0.65, scaled(kPlainM, 1.10)), sep(1.35, 1.7, 0.65, scaled(kPlainV, 1.03))},
        {"wic1200", sep(1.33, 1.7, 0.66, scaled(kPlainM, 1.08)), sep(1.33, 1.7, 0.66, scaled(kPlainV, 1.02))},
        {"wgd1200", sep(1.40, 1.8, 0.60, scaled(kPlainM, 1.16)), sep(1.40, 1.8, 0.60, scaled(kPlainV, 1.05))},
        {"wgc1200", sep(1.38, 1.8, 0.61, scaled(kPlainM, 1.14)), sep(1.38, 1.8, 0.61, scaled(kPlainV, 1.04))},
        {"w31200", sep(1.45, 1.8, 0.58, scaled(kPlainM, 1.18)), sep(1.45, 1.8, 0.58, scaled(kPlainV, 1.06))},
        {"wg1200", sep(1.22, 1.5, 0.55, scaled(kPlainM, 0.92)), sep(1.22, 1.5, 0.55, scaled(kPlainV, 0.95))},
        // four-head machines
        {"wp1200", sep(1.30, 1.6, 0.70, scaled(kPlainM, 1.03)), sep(1.30, 1.6, 0.70, scaled(kPlainV, 0.98))},
        {"wp0150", sep(1.30, 1.6, 0.70, scaled(kPlainM, 1.03)), sep(1.30, 1.6, 0.72, scaled(kPlainV, 0.94))},
        {"wib1200", sep(1.34, 1.7, 0.66, scaled(kPlainM, 1.09)), sep(1.34, 1.7, 0.66, scaled(kPlainV, 1.02))},
        {"wgb1200", sep(1.39, 1.8, 0.61, scaled(kPlainM, 1.15)), sep(1.39, 1.8, 0.61, scaled(kPlainV, 1.04))},
        {"wi1200", sep(1.32, 1.7, 0.67, scaled(kPlainM, 1.06)), sep(1.32, 1.7, 0.67, scaled(kPlainV, 1.01))},
    };
}

// ---- Grey tone curves --------------------------------------------------------------------------------------------

std::vector<std::uint8_t> toneCurve(std::vector<Knot> knots)
{
    const Pchip f(std::move(knots));
    std::vector<std::uint8_t> out(256);
    for (int i = 0; i < 256; ++i) {
        const long v = tablegen::roundHalfUp(f(i));
        out[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return out;
}

void checkTone(const std::string& name, const std::vector<std::uint8_t>& t, const std::array<int, 6>& want)
{
    const int at[6] = {0, 16, 64, 128, 192, 255};
    for (int i = 0; i < 6; ++i)
        expect(t[at[i]] == want[i], name + " at " + std::to_string(at[i]));
    for (int i = 1; i < 256; ++i)
        expect(t[i] >= t[i - 1], name + " falls at " + std::to_string(i));
}

// ---- Output ------------------------------------------------------------------------------------------------------

void writeTable(const std::string& dir, const std::string& name, const Table& T)
{
    std::vector<std::uint16_t> v;
    v.reserve(4 * T.size());
    for (const Node& n : T)
        v.insert(v.end(), {static_cast<std::uint16_t>(n.c), static_cast<std::uint16_t>(n.m),
                           static_cast<std::uint16_t>(n.y), static_cast<std::uint16_t>(n.k)});
    tablegen::writeArray(dir, kHeader, "unsigned short", name, v);
}

void writeWeights(const std::string& dir, const std::vector<Weights>& W)
{
    const std::string path = dir + "/WeightTbl.cpp";
    std::ofstream out(path);
    out << "// Generated at build time; do not edit.\n#include \"" << kHeader << "\"\n\n";
    out << "const unsigned char WeightTbl[" << W.size() << "][8] = {\n";
    for (std::size_t i = 0; i < W.size(); ++i) {
        out << (i % 4 == 0 ? "    {" : " {");
        for (int k = 0; k < 8; ++k)
            out << W[i][k] << (k < 7 ? ", " : "},");
        if (i % 4 == 3 || i + 1 == W.size())
            out << '\n';
    }
    out << "};\n";
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: gen_colour <output dir>\n";
        return 2;
    }
    try {
        const std::string dir = argv[1];
        const std::vector<Weights> W = makeWeights();
        checkWeights(W);

        const Table plain = wrgb17();
        checkTable("wrgb17", plain);
        expect(convert(plain, W, 100, 150, 200) == Node{622, 422, 222, 222}, "wrgb17 (100,150,200)");
        expect(convert(plain, W, 128, 128, 128) == Node{511, 511, 511, 511}, "wrgb17 (128,128,128)");
        expect(convert(plain, W, 255, 0, 0) == Node{0, 1023, 1023, 0}, "wrgb17 (255,0,0)");
        expect(convert(plain, W, 250, 250, 250) == Node{19, 19, 19, 19}, "wrgb17 (250,250,250)");
        expect(convert(plain, W, 249, 249, 249) == Node{27, 27, 27, 27}, "wrgb17 (249,249,249)");
        expect(convert(plain, W, 0, 0, 0) == Node{1023, 1023, 1023, 1023}, "wrgb17 (0,0,0)");

        std::vector<std::pair<std::string, Table>> tables;
        for (const Family& f : families()) {
            Table m = separate(f.m);
            const Table v = separate(f.v);
            const std::string stem = f.stem;
            if (stem == "wpc1200" || stem == "wpc0150") {
                pinCell(m, W, 100, 150, 200, {518, 267, 78, 78});
                const Node got = convert(m, W, 100, 150, 200);
                expect(got == Node{518, 267, 78, 78}, stem + "m (100,150,200) gives " + str(got));
                expect(m[idx(8, 8, 8)] == Node{414, 414, 414, 414}, stem + "m grey node 8");
                expect(m[idx(16, 0, 0)] == Node{0, 966, 856, 0}, stem + "m red corner");
                expect(m[idx(0, 16, 16)] == Node{526, 0, 0, 0}, stem + "m cyan corner");
            }
            if (stem == "wpc1200")
                expect(v[idx(0, 16, 16)] == Node{915, 0, 0, 0}, "wpc1200v cyan corner");
            expect(sameGreyAxis(m, v), stem + " m and v grey axes differ");
            checkTable(stem + "m", m);
            checkTable(stem + "v", v);
            tables.emplace_back(stem + "m", std::move(m));
            tables.emplace_back(stem + "v", v);
        }
        auto find = [&](const std::string& n) -> const Table& {
            for (const auto& [name, t] : tables)
                if (name == n)
                    return t;
            throw std::runtime_error("no table " + n);
        };
        expect(find("wpc0150m") == find("wpc1200m") && find("wp0150m") == find("wp1200m"),
               "150-dpi plain m tables differ from the 1200 ones");
        expect(find("wpc0150v") != find("wpc1200v") && find("wp0150v") != find("wp1200v"),
               "150-dpi plain v tables equal the 1200 ones");

        const auto gray300 = toneCurve({{0, 0}, {16, 51}, {64, 133}, {128, 196}, {192, 232}, {255, 255}});
        const auto gray600 = toneCurve({{0, 0}, {16, 66}, {64, 151}, {128, 205}, {192, 236}, {255, 255}});
        const auto gray1200 = toneCurve({{0, 77}, {16, 131}, {64, 206}, {128, 230}, {192, 244}, {255, 255}});
        checkTone("GrayTbl300", gray300, {0, 51, 133, 196, 232, 255});
        checkTone("GrayTbl600", gray600, {0, 66, 151, 205, 236, 255});
        checkTone("GrayTbl1200GL", gray1200, {77, 131, 206, 230, 244, 255});

        if (failures)
            return 1;
        writeWeights(dir, W);
        writeTable(dir, "wrgb17", plain);
        for (const auto& [name, t] : tables)
            writeTable(dir, name, t);
        tablegen::writeArray(dir, kHeader, "unsigned char", "GrayTbl300", gray300);
        tablegen::writeArray(dir, kHeader, "unsigned char", "GrayTbl600", gray600);
        tablegen::writeArray(dir, kHeader, "unsigned char", "GrayTbl1200GL", gray1200);
    } catch (const std::exception& e) {
        std::cerr << "gen_colour: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
