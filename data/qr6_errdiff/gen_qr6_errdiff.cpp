// Generates the error-diffusion data of the QR6 core: the noise row INITERR, the jitter RANDTBL, the threshold
// perturbation threP, the threshold matrices THRE_BN and THRE_DIF_LOW, and the black-generation tables.
//
// Noise, jitter and perturbation start with their stated entries and go on with a fixed pseudo-random sequence in
// their stated ranges. The threshold matrices repeat one 32 x 16 tile each. A black-generation table is given by
// anchors: the amount of black left at chosen rows (nothing left up to the row where black is taken off completely)
// and the cyan, magenta and yellow amounts at chosen rows, joined linearly.
//
// Every stated entry, range and count is checked before anything is written.
//
// Usage: gen_qr6_errdiff <out.cpp> <out.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int failures = 0;
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "gen_qr6_errdiff: %s\n", what.c_str());
        ++failures;
    }
}

// A fixed pseudo-random sequence.
struct Sequence {
    std::uint32_t s;
    int next(int lo, int hi) {
        s = s * 1664525u + 1013904223u;
        return lo + static_cast<int>((s >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
    }
};

// Threshold tile rows: e = 5, f = 30, g = 50, h = 192; THRE_BN first, THRE_DIF_LOW second.
const char* const kTiles[32][2] = {
    {"heeegeggeeggehee", "heeegeggeeggeeee"},
    {"egegeeeeheeeegge", "egegeeeeheeeegge"},
    {"geeheheeegegfeeg", "geeeeheeegegfeeg"},
    {"heggeegegeeeehee", "eeggeegegeeeehee"},
    {"ggeeggeeheheeege", "ggeeggeeeeheeege"},
    {"eeheeheggeegegee", "eeheeeeggeegegee"},
    {"eeegegfeeggeeheh", "eeegegfeeggeeeeh"},
    {"gegeeeeheeheggee", "gegeeeeheeeeggee"},
    {"eheeheeegeggeegg", "eeeeheeegeggeegg"},
    {"eggeegegeeeeheeh", "eggeegegeeeeheee"},
    {"feeggeheeheeegeg", "feeggeeeeheeegeg"},
    {"eheeheggeegegeee", "eheeeeggeegegeee"},
    {"eegeggeeggeheehe", "eegeggeeggeeeehe"},
    {"egeeeeheeheggeeg", "egeeeeheeeeggeeg"},
    {"eheheeegegfeegge", "eeeheeegegfeegge"},
    {"ggeegegeeeeheehe", "ggeegegeeeeheeee"},
    {"eeggeeheheeegegg", "eeggeeeeheeegegg"},
    {"heeheggeegegeeee", "heeeeggeegegeeee"},
    {"egegfeeggeehehee", "egegfeeggeeeehee"},
    {"geeeeheeheggeege", "geeeeheeeeggeege"},
    {"eeheeegeggeeggee", "eeheeegeggeeggee"},
    {"geegegeeeeheeheg", "geegegeeeeheeeeg"},
    {"eggeheeheeegegfe", "eggeeeeheeegegfe"},
    {"eeheggeegegeeeeh", "eeeeggeegegeeeeh"},
    {"geggeeggeheeheee", "geggeeggeeeeheee"},
    {"eeeeheeheggeegeg", "eeeeheeeeggeegeg"},
    {"eheeegegfeeggehe", "eheeegegfeeggeee"},
    {"eegegeeeeheehegg", "eegegeeeeheeeegg"},
    {"ggeeheheeegeggee", "ggeeeeheeegeggee"},
    {"eheggeegegeeeehe", "eeeggeegegeeeehe"},
    {"egfeeggeeheheeeg", "egfeeggeeeeheeeg"},
    {"eeeheeheggeegege", "eeeheeeeggeegege"},
};

int letter(char c) { return c == 'e' ? 5 : c == 'f' ? 30 : c == 'g' ? 50 : c == 'h' ? 192 : -1; }

struct Anchor {
    int k;
    int v;
};

// The anchors joined linearly, rounded to the nearest (halves away from zero), or up when asked.
int joined(const std::vector<Anchor>& a, int k, bool up = false) {
    for (size_t i = 1; i < a.size(); ++i)
        if (k <= a[i].k) {
            const Anchor& p = a[i - 1];
            const Anchor& q = a[i];
            if (q.k == p.k) return q.v;
            const int num = (q.v - p.v) * (k - p.k);
            const int den = q.k - p.k;
            if (up && num >= 0) return p.v + (num + den - 1) / den;
            return p.v + (num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den)));
        }
    return a.back().v;
}

struct Ucr {
    const char* name;
    std::vector<Anchor> left;  // black left after black generation
    std::vector<Anchor> c, m, y;
};

std::vector<std::vector<int>> ucrRows(const Ucr& u) {
    std::vector<std::vector<int>> rows(256, std::vector<int>(4));
    for (int k = 0; k < 256; ++k) {
        rows[k][0] = joined(u.c, k);
        rows[k][1] = joined(u.m, k);
        rows[k][2] = joined(u.y, k);
        // Black starts to remain on the row after the last one that takes it off completely.
        rows[k][3] = k - joined(u.left, k, true);
    }
    return rows;
}

std::vector<Ucr> ucrTables() {
    const std::vector<Anchor> leftP = {{0, 0}, {87, 0}, {96, 3}, {128, 23}, {160, 64}, {192, 125}, {224, 191}, {255, 255}};
    const std::vector<Anchor> leftC = {{0, 0}, {71, 0}, {96, 8}, {128, 33}, {160, 74}, {192, 132}, {224, 194}, {255, 255}};
    const Ucr p{"P", leftP, {{0, 0}, {64, 22}, {128, 61}, {192, 131}, {255, 255}}, {{0, 0}, {64, 11}, {128, 29}, {192, 109}, {255, 255}},
                {{0, 0}, {64, -9}, {96, -19}, {128, -2}, {192, 80}, {255, 255}}};
    const Ucr c600{"600C", leftC, {{0, 0}, {64, 30}, {128, 65}, {255, 255}}, {{0, 0}, {64, 13}, {128, 28}, {255, 255}},
                   {{0, 0}, {64, -6}, {128, 11}, {255, 255}}};
    const Ucr g600{"600G", leftC, {{0, 0}, {64, 31}, {128, 66}, {255, 255}}, {{0, 0}, {64, 18}, {128, 39}, {255, 255}},
                   {{0, 0}, {64, -8}, {128, 5}, {255, 255}}};
    auto left1200 = [](int off) { return std::vector<Anchor>{{0, 0}, {off, 0}, {192, 192}, {255, 192}}; };
    const Ucr c1200{"1200C", left1200(37), {{0, 0}, {96, 90}, {192, 192}, {255, 279}}, {{0, 0}, {96, 84}, {192, 192}, {255, 256}},
                    {{0, 0}, {96, -10}, {192, 192}, {255, 241}}};
    const Ucr g1200{"1200G", left1200(37), {{0, 0}, {96, 92}, {192, 192}, {255, 277}}, {{0, 0}, {96, 86}, {192, 192}, {255, 262}},
                    {{0, 0}, {96, -12}, {192, 192}, {255, 240}}};
    const Ucr pg1200{"1200PG", left1200(34), {{0, 0}, {96, 94}, {192, 192}, {255, 283}}, {{0, 0}, {96, 88}, {192, 192}, {255, 265}},
                     {{0, 0}, {96, -14}, {192, 192}, {255, 243}}};
    const Ucr o{"O", {{0, 0}, {255, 255}}, {{0, 0}, {255, 255}}, {{0, 0}, {255, 255}}, {{0, 0}, {255, 255}}};
    return {p, c600, g600, c1200, g1200, pg1200, o};
}

void checkRow(const std::vector<std::vector<int>>& t, int k, std::vector<int> want, const std::string& name) {
    check(t[k] == want, name + ": row " + std::to_string(k));
}

std::string list(const std::vector<int>& v, int per) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size(); ++i) o << (i % per == 0 ? "\n    " : " ") << v[i] << ",";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: gen_qr6_errdiff <out.cpp> <out.h>\n", stderr);
        return 2;
    }

    // Noise.
    std::vector<int> initerr(1024);
    const int initStart[] = {1, 4, -3, -10, -15, -36, -15, -26};
    Sequence s1{0x51A7u};
    for (int i = 0; i < 256; ++i) initerr[i] = i < 8 ? initStart[i] : s1.next(-45, 6);
    for (int i = 256; i < 1024; ++i) initerr[i] = initerr[i % 256];  // never read
    for (int i = 0; i < 256; ++i) check(initerr[i] >= -45 && initerr[i] <= 6, "INITERR in -45..6");

    // Jitter.
    std::vector<int> randtbl(1024, 0);
    const int randStart[] = {1, 0, 30, 9, 25, 8, 26, 13};
    Sequence s2{0x7A11u};
    for (int i = 0; i < 256; ++i) {
        randtbl[i] = i < 8 ? randStart[i] : s2.next(0, 31);
        randtbl[256 + i] = randtbl[i] >> 1;
        randtbl[512 + i] = randtbl[i] >> 2;
    }
    for (int i = 0; i < 256; ++i) {
        check(randtbl[i] <= 31 && randtbl[256 + i] <= 15 && randtbl[512 + i] <= 7 && randtbl[768 + i] == 0,
              "RANDTBL block ranges");
    }

    // Threshold perturbation.
    std::vector<int> thre(1024);
    const int threStart[] = {-115, 253, -252, 215, 151, -9};
    Sequence s3{0x3C0Fu};
    for (int i = 0; i < 1024; ++i) thre[i] = i < 6 ? threStart[i] : s3.next(-255, 255);
    for (int v : thre) check(v >= -255 && v <= 255 && (v >> 4) + 200 >= 184 && (v >> 4) + 200 <= 215, "threP range");

    // Threshold matrices.
    std::vector<int> bn(128 * 128), low(128 * 128);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c) {
            bn[r * 128 + c] = letter(kTiles[r % 32][0][c % 16]);
            low[r * 128 + c] = letter(kTiles[r % 32][1][c % 16]);
        }
    auto count = [](const std::vector<int>& m, int v) {
        int n = 0;
        for (int x : m) n += x == v;
        return n;
    };
    check(count(bn, 5) == 9792 && count(bn, 30) == 256 && count(bn, 50) == 4352 && count(bn, 192) == 1984,
          "THRE_BN counts");
    check(count(low, 5) == 10752 && count(low, 30) == 256 && count(low, 50) == 4352 && count(low, 192) == 1024,
          "THRE_DIF_LOW counts");
    int lowered = 0;
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 16; ++c) {
            const int a = letter(kTiles[r][0][c]), b = letter(kTiles[r][1][c]);
            if (a != b) {
                check(a == 192 && b == 5, "THRE_DIF_LOW differs only where THRE_BN has 192, lowered to 5");
                ++lowered;
            }
        }
    check(lowered == 30, "30 cells of 192 lowered per tile");

    // Black generation.
    const std::vector<Ucr> ucr = ucrTables();
    std::vector<std::vector<std::vector<int>>> u;
    for (const Ucr& t : ucr) u.push_back(ucrRows(t));
    const auto& P = u[0];
    const auto& C600 = u[1];
    const auto& G600 = u[2];
    const auto& C1200 = u[3];
    const auto& G1200 = u[4];
    const auto& PG1200 = u[5];
    const auto& O = u[6];
    for (size_t t = 0; t < u.size(); ++t) checkRow(u[t], 0, {0, 0, 0, 0}, ucr[t].name);
    for (int k = 0; k < 256; ++k) checkRow(O, k, {k, k, k, 0}, "O");
    checkRow(P, 64, {22, 11, -9, 64}, "P");
    checkRow(P, 128, {61, 29, -2, 105}, "P");
    checkRow(P, 192, {131, 109, 80, 67}, "P");
    checkRow(P, 255, {255, 255, 255, 0}, "P");
    const int leftPk[][2] = {{96, 3}, {128, 23}, {160, 64}, {192, 125}, {224, 191}, {255, 255}};
    for (auto [k, left] : leftPk) check(k - P[k][3] == left, "P: black left at " + std::to_string(k));
    for (int k = 0; k <= 87; ++k) check(P[k][3] == k, "P: black taken off completely up to 87");
    check(P[88][3] < 88, "P: black starts to remain after 87");
    checkRow(C600, 128, {65, 28, 11, 95}, "600C");
    checkRow(G600, 128, {66, 39, 5, 95}, "600G");
    checkRow(C600, 255, {255, 255, 255, 0}, "600C");
    checkRow(G600, 255, {255, 255, 255, 0}, "600G");
    const int leftCk[][2] = {{96, 8}, {128, 33}, {160, 74}, {192, 132}, {224, 194}, {255, 255}};
    for (const auto* t : {&C600, &G600}) {
        for (auto [k, left] : leftCk) check(k - (*t)[k][3] == left, "600C/G: black left at " + std::to_string(k));
        for (int k = 0; k <= 71; ++k) check((*t)[k][3] == k, "600C/G: black taken off completely up to 71");
        check((*t)[72][3] < 72, "600C/G: black starts to remain after 71");
    }
    checkRow(C1200, 255, {279, 256, 241, 63}, "1200C");
    checkRow(G1200, 255, {277, 262, 240, 63}, "1200G");
    checkRow(PG1200, 255, {283, 265, 243, 63}, "1200PG");
    for (const auto* t : {&C1200, &G1200, &PG1200}) {
        checkRow(*t, 192, {192, 192, 192, 0}, "1200");
        for (int k = 0; k < 256; ++k) {
            check(k - (*t)[k][3] <= 192, "1200: what remains never exceeds 192");
            if (k >= 192) check(k - (*t)[k][3] == 192, "1200: 192 from 192 up");
        }
    }
    for (int k = 0; k <= 37; ++k) check(C1200[k][3] == k && G1200[k][3] == k, "1200C/G: taken off up to 37");
    for (int k = 0; k <= 34; ++k) check(PG1200[k][3] == k, "1200PG: taken off up to 34");
    check(C1200[38][3] < 38 && PG1200[35][3] < 35, "1200: black starts to remain after the stated row");
    int minYellow = 0;
    for (size_t t = 0; t + 1 < u.size(); ++t)
        for (int k = 0; k < 256; ++k) minYellow = std::min(minYellow, u[t][k][2]);
    check(minYellow == -19, "yellow goes down to -19 and no further");
    if (failures) return 1;

    // Names of the build: tables given as one are written once per name.
    struct Named {
        const char* name;
        int table;
    };
    const Named names[] = {{"UCR2TBL300P", 0},   {"UCR2TBL600P", 0},  {"UCR2TBL600PG", 0}, {"UCR2TBL600C", 1},
                           {"UCR2TBL600G", 2},   {"UCR2TBL1200C", 3}, {"UCR2TBL1200G", 4}, {"UCR2TBL1200PG", 5},
                           {"UCR2TBL300O", 6},   {"UCR2TBL600O", 6},  {"UCR2TBL1200O", 6}};

    std::ostringstream h, c;
    h << "// Generated by gen_qr6_errdiff: the error-diffusion data of the QR6 core. Do not edit.\n#pragma once\n\n"
         "namespace qr6 {\n\n"
         "extern const short INITERR[1024];\nextern const unsigned char RANDTBL[1024];\nextern const int threP[1024];\n"
         "extern const unsigned char THRE_BN[128][128];\nextern const unsigned char THRE_DIF_LOW[128][128];\n\n"
         "// Black generation: [black ink value][cyan, magenta, yellow, black amount taken off].\n";
    c << "// Generated by gen_qr6_errdiff. Do not edit.\n#include \"qr6_errdiff_tables.h\"\n\nnamespace qr6 {\n\n";
    c << "const short INITERR[1024] = {" << list(initerr, 16) << "\n};\n";
    c << "const unsigned char RANDTBL[1024] = {" << list(randtbl, 16) << "\n};\n";
    c << "const int threP[1024] = {" << list(thre, 16) << "\n};\n";
    c << "const unsigned char THRE_BN[128][128] = {" << list(bn, 32) << "\n};\n";
    c << "const unsigned char THRE_DIF_LOW[128][128] = {" << list(low, 32) << "\n};\n";
    for (const Named& n : names) {
        h << "extern const short " << n.name << "[256][4];\n";
        std::vector<int> flat;
        for (const auto& row : u[static_cast<size_t>(n.table)]) flat.insert(flat.end(), row.begin(), row.end());
        c << "const short " << n.name << "[256][4] = {" << list(flat, 16) << "\n};\n";
    }
    h << "\n}  // namespace qr6\n";
    c << "\n}  // namespace qr6\n";
    std::ofstream oc(argv[1]), oh(argv[2]);
    oc << c.str();
    oh << h.str();
    return oc && oh ? 0 : 1;
}
