// Generates the ordered-dither threshold matrix DITHER128: a 64 x 64 block, tiled twice in each direction.
//
// The block is a dispersed-dot order built by void filling: cells are ranked one at a time, each time taking the
// free cell farthest from the cells already ranked, measured by a Gaussian energy on the torus (so the tiled
// matrix has no seams). Rank r then becomes threshold value 2 for the first 48 ranks and 3 + (r - 48) / 16 after
// them, so value 2 occurs 48 times and every value 3..255 16 times. The fixed entries of rows 0, 1 and 63 are
// honoured by letting each such cell be ranked only within the 16 ranks of its value.
//
// The energy kernel is integer so that ties, and with them the whole matrix, are the same on every machine. Beside
// the Gaussian it carries a weak 1 / (1 + d^2) term, so that the first cells, far from any other, are spread by
// distance too and not merely by scanning order.
//
// Usage: gen_dither128 <output.cpp> [<output.bin>]  (the raw 16384 bytes, for inspection)
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr int kCells = kSize * kSize;
constexpr int kTwos = 48;
constexpr int kPerValue = 16;
constexpr double kSigma = 1.5;

struct Fixed {
    int row, col, value;
};

// Entries the matrix must carry: rows 0 and 1, and row 127 of the tiled matrix (row 63 of the block).
constexpr Fixed kFixed[] = {
    {0, 0, 66},   {0, 1, 159},  {0, 2, 47},   {0, 3, 100},  {0, 4, 196},  {0, 5, 52},   {0, 6, 228},  {0, 7, 4},
    {1, 0, 175},  {1, 1, 95},   {1, 2, 255},  {1, 3, 127},  {1, 4, 132},  {1, 5, 212},  {1, 6, 20},   {1, 7, 180},
    {63, 0, 210}, {63, 1, 18},  {63, 2, 178}, {63, 3, 164}, {63, 4, 84},  {63, 5, 244}, {63, 6, 116}, {63, 7, 140},
};

int valueOfRank(int rank) { return rank < kTwos ? 2 : 3 + (rank - kTwos) / kPerValue; }
int firstRankOf(int value) { return value == 2 ? 0 : kTwos + (value - 3) * kPerValue; }
int lastRankOf(int value) { return value == 2 ? kTwos - 1 : firstRankOf(value) + kPerValue - 1; }

std::array<int, kCells> makeBlock() {
    // Toroidal Gaussian kernel, scaled to integers.
    std::array<std::int64_t, kCells> kernel{};
    for (int dy = 0; dy < kSize; ++dy)
        for (int dx = 0; dx < kSize; ++dx) {
            const int ey = std::min(dy, kSize - dy);
            const int ex = std::min(dx, kSize - dx);
            const int d2 = ex * ex + ey * ey;
            const double near = std::exp(-d2 / (2 * kSigma * kSigma));
            kernel[dy * kSize + dx] = std::llround(near * 1e12) + std::llround(1e6 / (1.0 + d2));
        }

    std::array<int, kCells> fixedValue;
    fixedValue.fill(0);
    std::array<int, 256> fixedCellOf;
    fixedCellOf.fill(-1);
    for (const Fixed& f : kFixed) {
        fixedValue[f.row * kSize + f.col] = f.value;
        fixedCellOf[f.value] = f.row * kSize + f.col;
    }

    std::array<std::int64_t, kCells> energy{};
    const auto addDot = [&](int cell) {
        const int py = cell / kSize, px = cell % kSize;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const int dy = (y - py + kSize) % kSize, dx = (x - px + kSize) % kSize;
                energy[y * kSize + x] += kernel[dy * kSize + dx];
            }
    };
    // Fixed cells of the lower half are dots early on: the cells ranked before them keep their distance from the
    // start. (Fixed cells of the upper half stay holes until late, which the energy of their neighbours sees.)
    std::array<bool, kCells> seeded{};
    for (const Fixed& f : kFixed)
        if (f.value < 128) {
            seeded[f.row * kSize + f.col] = true;
            addDot(f.row * kSize + f.col);
        }

    std::array<int, kCells> rank;
    rank.fill(-1);
    for (int r = 0; r < kCells; ++r) {
        const int value = valueOfRank(r);
        int pick = -1;
        // The fixed cell of a value must be taken by the value's last rank at the latest.
        const int due = fixedCellOf[value];
        if (due >= 0 && rank[due] < 0 && r == lastRankOf(value)) pick = due;
        if (pick < 0) {
            std::int64_t best = std::numeric_limits<std::int64_t>::max();
            for (int c = 0; c < kCells; ++c) {
                if (rank[c] >= 0) continue;
                if (fixedValue[c] != 0 && fixedValue[c] != value) continue;
                if (energy[c] < best) {
                    best = energy[c];
                    pick = c;
                }
            }
        }
        rank[pick] = r;
        if (!seeded[pick]) addDot(pick);
    }

    std::array<int, kCells> block;
    for (int c = 0; c < kCells; ++c) block[c] = valueOfRank(rank[c]);
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: gen_dither128 <output.cpp> [<output.bin>]\n";
        return 2;
    }
    const std::array<int, kCells> block = makeBlock();
    for (const Fixed& f : kFixed)
        if (block[f.row * kSize + f.col] != f.value) {
            std::cerr << "gen_dither128: fixed entry " << f.row << "," << f.col << " not honoured\n";
            return 1;
        }

    std::ofstream out(argv[1]);
    out << "// Generated by gen_dither128. Do not edit.\n"
           "extern const unsigned char DITHER128[128][128];\n"
           "const unsigned char DITHER128[128][128] = {\n";
    for (int y = 0; y < 128; ++y) {
        out << "  {";
        for (int x = 0; x < 128; ++x) out << block[(y % kSize) * kSize + (x % kSize)] << (x < 127 ? "," : "");
        out << "},\n";
    }
    out << "};\n";
    if (!out) {
        std::cerr << "gen_dither128: cannot write " << argv[1] << "\n";
        return 1;
    }
    if (argc > 2) {
        std::ofstream bin(argv[2], std::ios::binary);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) bin.put(static_cast<char>(block[(y % kSize) * kSize + (x % kSize)]));
        if (!bin) {
            std::cerr << "gen_dither128: cannot write " << argv[2] << "\n";
            return 1;
        }
    }
    return 0;
}
