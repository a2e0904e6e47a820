// The colour dither routines against a plain per-pixel oracle: every pixel through the plain conversion and the
// dither calibration, every dot compared with its threshold one at a time. The routines convert runs of pixels
// at once, keep the previous pixel's result and compare sixteen dots per step; none of that may show in the
// planes or in the ink flag, whatever the settings, span, replication or threshold row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calbink.h"
#include "colorlut.h"
#include "colorlut_fast.h"
#include "dither.h"
#include "pdev.h"
#include "test_image.h"

namespace {

// One plane row holds 1350 * 8 = 10800 dots. A dot row is four planes in the order cyan, magenta,
// yellow, black, and the buffer holds 86400 / 5400 = 16 such rows, so no span may have more than
// 16 rows.
constexpr int kPlaneBytes = 1350;
constexpr int kRowBytes = 5400;
constexpr int kBufBytes = 86400;

struct Settings {
    const char* name;
    WORD interlace;
    short media;
    BYTE doc;
    short bright, contrast, red, green, blue;
};

// A device record with the core's colour memory and its own plane buffer.
struct Device {
    // The record keeps raw pointers into the three vectors below, so they must live as long as it
    // does and must not be resized. The curves are held as WORD to keep them aligned, although the
    // record takes a byte pointer.
    std::unique_ptr<_DEVDATA> dev = std::make_unique<_DEVDATA>();
    std::vector<BYTE> adjust = std::vector<BYTE>(1792);
    std::vector<WORD> calib = std::vector<WORD>(18432 / 2);
    std::vector<BYTE> planes = std::vector<BYTE>(kBufBytes, 0xA5);

    explicit Device(const Settings& s) {
        _DEVDATA& d = *dev;
        d.dm.dmPublic.dmColor = 2;
        PRIVATEDEVMODE& p = d.dm.dmPrivate;
        p.epInterlace = s.interlace;
        p.epMedia = s.media;
        p.epDocmodeType = s.doc;
        // Only document type 3 runs with matching switched off; the other types in the table have
        // it on.
        p.epMatchChecked = s.doc == 3 ? 0 : 1;
        p.epMatchVivid = 1;
        p.epBrightness = s.bright;
        p.epContrast = s.contrast;
        p.epRed = s.red;
        p.epGreen = s.green;
        p.epBlue = s.blue;
        d.dmPrintReso = 600;
        d.RGBadjsut = adjust.data();
        d.lpCalbBuff = reinterpret_cast<LPBYTE>(calib.data());
        d.CMYKbuffer = planes.data();
        d.BandDepth = 512;
        // The settings and buffer pointers above have to be in place before ColorSetup is handed
        // the record.
        ColorSetup(&d, 0x100);
    }
};

// A band of photographic pixels with runs of one colour, white, black and the grey axis mixed in.
struct Band {
    LONG cx, cy;
    std::vector<BYTE> pixels;
    _SURFOBJ so{};
    // The same seed gives the same pixels, so a failure can be repeated. The surface points into
    // the vector, which therefore keeps its size from here on.
    Band(LONG w, LONG h, unsigned seed) : cx(w), cy(h), pixels(static_cast<std::size_t>(w) * h * 4) {
        std::mt19937 rng(seed);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                std::uint32_t px = qnmtest::PhotoPixel(static_cast<int>(x * 7), static_cast<int>(y * 5 + seed), 2000);
                // Four of the sixteen outcomes replace the photographic pixel, the other twelve
                // keep it.
                switch (rng() % 16) {
                    case 0: px = 0xFFFFFF; break;
                    case 1: px = 0x000000; break;
                    case 2: px = (rng() & 0xFF) * 0x010101u; break;  // grey axis
                    // Repeats the left neighbour, which builds runs of one colour; column 0 has
                    // none and keeps its photographic pixel. The bytes are stored as padding, red,
                    // green, blue, so a little-endian load needs the swap, and the mask then drops
                    // the padding.
                    case 3: if (x > 0) std::memcpy(&px, &pixels[(static_cast<std::size_t>(y) * w + x - 1) * 4], 4), px = __builtin_bswap32(px) & 0xFFFFFF; break;
                    default: break;
                }
                BYTE* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                p[0] = static_cast<BYTE>(rng());  // padding byte: anything
                p[1] = static_cast<BYTE>(px >> 16);
                p[2] = static_cast<BYTE>(px >> 8);
                p[3] = static_cast<BYTE>(px);
            }
        so.sizlBitmap = {cx, cy};
        so.pvBits = so.pvScan0 = pixels.data();
        so.lDelta = cx * 4;
        so.iBitmapFormat = 5;
    }
};

// The oracle: rows height .. height + rows - 1, columns first .. first + cols - 1, n dots per pixel.
BYTE oracle(_DEVDATA* pdev, const _SURFOBJ& so, LONG height, LONG rows, LONG first, LONG cols, int n,
            std::vector<BYTE>& planes) {
    BYTE flag = 0;
    const LONG X0 = first * n;
    // Counts the bytes touched, including partly covered ones at both ends. With first = 3, cols =
    // 1 and n = 4, X0 is 12 and the sum is (4 + 4 + 7) / 8 = 1, which is byte 1 alone.
    const LONG spanBytes = (X0 % 8 + cols * n + 7) / 8;
    for (LONG r = 0; r < rows; ++r) {
        // The threshold row follows the position on the page and wraps at 128. With a BandDepth of
        // 512, band 3 begins at row 1536, and 1536 & 127 is 0, the same matrix row as for band 0.
        const unsigned t = (pdev->NBand * pdev->BandDepth + height + r) & 127u;
        // Output rows count from the start of the span, whereas source rows below count from the
        // top of the band.
        BYTE* row = planes.data() + r * kRowBytes;
        // Edge bytes are cleared whole, so their bits outside the span end up 0 instead of keeping
        // the fill.
        for (LONG b = 0; b < spanBytes; ++b)
            for (int ink = 0; ink < 4; ++ink) row[ink * kPlaneBytes + X0 / 8 + b] = 0;
        const BYTE* src = static_cast<const BYTE*>(so.pvScan0) + (height + r) * so.lDelta;
        for (LONG i = 0; i < cols; ++i) {
            const BYTE* p = src + (first + i) * 4;
            const MYRGBTRIP rgb = {0, p[1], p[2], p[3]};
            MYCMYKQUAD ink = {0, 0, 0, 0};
            // White gets no ink without going through the conversion or calibration.
            if (!(p[1] == 255 && p[2] == 255 && p[3] == 255)) {
                const MYCMYKQUAD raw = RgbToCmykPlain(&rgb, pdev);
                CalbDitherBKS_CAL(&raw, &ink, pdev);
            }
            const WORD amount[4] = {ink.cmykCyan, ink.cmykMagenta, ink.cmykYellow, ink.cmykBlack};
            for (int d = 0; d < n; ++d) {
                const LONG x = X0 + i * n + d;
                // Amounts run to 1023 and matrix entries to 255, hence the factor 4. The
                // comparison is strict: an entry of 2 gives level 8, which an amount of 8 misses
                // and 9 beats.
                const unsigned level = DITHER128[t][x & 127] * 4u;
                for (int k = 0; k < 4; ++k)
                    if (amount[k] > level) row[k * kPlaneBytes + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
            }
        }
        // Black removal works bit by bit once the row is complete: black 0xF0 over cyan 0xFF
        // leaves cyan 0x0F. The flag gathers the OR of all plane bytes in the span.
        for (LONG b = 0; b < spanBytes; ++b) {
            BYTE* c = row + X0 / 8 + b;
            const BYTE k = c[3 * kPlaneBytes];
            flag |= static_cast<BYTE>(k | c[0] | c[kPlaneBytes] | c[2 * kPlaneBytes]);
            for (int ink = 0; ink < 3; ++ink) c[ink * kPlaneBytes] &= static_cast<BYTE>(~k);
        }
    }
    return flag;
}

using Routine = BOOL (*)(_DEVDATA*, LONG, LONG, _SURFOBJ*, int, LONG, LONG);
// Indexed by dots per pixel, so entry 0 is unused.
constexpr Routine kColour[5] = {nullptr, dithering_portrait128, dithering_portrait128_h2, dithering_portrait128_h3,
                                dithering_portrait128_h4};

// The names become test name suffixes, so each must be unique and made of letters, digits and
// underscores.
const Settings kSettings[] = {
    {"plain150", 0x107, 0, 1, 0, 0, 0, 0, 0},      {"plain300", 0x205, 0, 1, 0, 0, 0, 0, 0},
    {"plain600", 0x300, 0, 2, 0, 0, 0, 0, 0},      {"plain1200", 0x400, 0, 1, 0, 0, 0, 0, 0},
    {"media1_600", 0x300, 1, 1, 0, 0, 0, 0, 0},    {"media2_1200", 0x400, 2, 2, 0, 0, 0, 0, 0},
    {"glossy600", 0x310, 3, 1, 0, 0, 0, 0, 0},     {"film300", 0x215, 4, 1, 0, 0, 0, 0, 0},
    {"film600", 0x310, 5, 2, 0, 0, 0, 0, 0},       {"complement", 0x300, 0, 3, 0, 0, 0, 0, 0},
    {"bright", 0x300, 0, 1, 20, 0, 0, 0, 0},       {"dark_contrast", 0x205, 0, 1, -20, 40, 0, 0, 0},
    {"balance", 0x300, 1, 1, 5, -30, 60, -60, 25}, {"extreme", 0x400, 3, 2, 20, 100, 128, -128, 127},
};

class DitherOracle : public testing::TestWithParam<Settings> {};

TEST_P(DitherOracle, PlanesAndFlagMatchThePlainPath) {
    Device dev(GetParam());
    _DEVDATA* pdev = dev.dev.get();
    Band band(700, 40, 11);
    std::vector<BYTE> want(kBufBytes, 0xA5);
    // The oracle does no clipping, so height + rows must stay within the band's 40 rows and first
    // + cols within its 700 columns.
    struct Span { LONG height, rows, first, cols; };
    // Spans that start and end inside output bytes, straddle the routines' segments and run to the band's edge.
    const Span spans[] = {{0, 16, 0, 700}, {16, 16, 3, 1}, {5, 7, 1, 517}, {32, 8, 129, 571}, {1, 3, 250, 263}};
    for (int n = 1; n <= 4; ++n)
        for (const Span& s : spans)
            for (WORD nband : {0, 3}) {
                pdev->NBand = nband;
                // Both buffers start from the same fill before each call, so a stray write or a
                // leftover from the previous span shows up as a difference.
                std::fill(dev.planes.begin(), dev.planes.end(), 0xA5);
                std::fill(want.begin(), want.end(), 0xA5);
                // Keeps the span inside a plane row. At n = 4 that row holds 10800 / 4 = 2700
                // pixels, so the spans above pass uncut.
                const LONG cols = std::min<LONG>(s.cols, kPlaneBytes * 8 / n - s.first);
                const BOOL got = kColour[n](pdev, s.height, band.cx, &band.so, s.rows, s.first, cols);
                const BYTE flag = oracle(pdev, band.so, s.height, s.rows, s.first, cols, n, want);
                const std::string where = "n=" + std::to_string(n) + " first=" + std::to_string(s.first) +
                                          " cols=" + std::to_string(cols) + " band=" + std::to_string(nband);
                // The return value must equal the oracle's OR byte exactly; being non-zero is not
                // enough.
                ASSERT_EQ(got, flag) << where;
                // Compares the whole buffer, including bytes outside the span. The message splits
                // the index: byte 6800 is row 1, ink 1, column byte 50.
                for (int i = 0; i < kBufBytes; ++i)
                    ASSERT_EQ(dev.planes[i], want[i]) << where << " byte " << i << " (row " << i / kRowBytes
                                                      << ", ink " << i % kRowBytes / kPlaneBytes << ", column byte "
                                                      << i % kPlaneBytes << ")";
            }
}

INSTANTIATE_TEST_SUITE_P(Settings, DitherOracle, testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
