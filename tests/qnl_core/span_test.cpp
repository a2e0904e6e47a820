// The inked span of a band and where the halftone routines put it: the extent search gives whole groups of 16
// columns, and a thin line prints in its own columns, at its full weight, wherever it stands in its group, through
// every routine the halftone choice can pick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "CoreEntry.h"
#include "Halftone.h"
#include "interlace.h"
#include "memory.h"
#include "page_rig.h"

namespace {

// A band of white pixels, 32-bit xRGB or 8-bit grey.
struct Pixels {
    std::vector<BYTE> px;
    _SURFOBJ so{};
    _DEVDATA dev{};
    int bpp;

    Pixels(LONG cx, LONG rows, int bytesPerPixel) : bpp(bytesPerPixel) {
        px.assign(static_cast<size_t>(cx * rows * bpp), 0xFF);
        so.sizlBitmap = {cx, rows};
        so.lDelta = cx * bpp;
        so.pvScan0 = px.data();
        so.iBitmapFormat = bpp == 4 ? 5 : 3;
        dev.numBands = 1;
        dev.LastBandSz = static_cast<WORD>(rows);
    }
    // Ink just off white in one pixel.
    void ink(LONG x, LONG y) { px[static_cast<size_t>((y * so.sizlBitmap.cx + x) * bpp + (bpp == 4 ? 2 : 0))] = 0xFE; }
    LONG left() { return bpp == 4 ? Cutspc_left24(&dev, &so) : Cutspc_left8(&dev, &so); }
    LONG right() { return bpp == 4 ? Cutspc_right24(&dev, &so) : Cutspc_right8(&dev, &so); }
};

TEST(QnlInkedSpan, WholeGroupsOf16) {
    struct C {
        const char* what;
        std::vector<std::pair<LONG, LONG>> ink;  // column, row
        LONG left, right;                        // blank: left is the band width on a whole group, right 0
    };
    const LONG cx = 256;
    const C cases[] = {
        {"column 0", {{0, 0}}, 0, 16},
        {"column 15", {{15, 3}}, 0, 16},
        {"column 16", {{16, 3}}, 16, 32},
        {"column 17", {{17, 0}}, 16, 32},
        {"columns 100 and 101", {{100, 1}, {101, 6}}, 96, 112},
        {"column 203", {{203, 7}}, 192, 208},
        {"columns 111 to 112", {{111, 2}, {112, 2}}, 96, 128},
        {"last column", {{cx - 1, 7}}, cx - 16, cx},
        {"two rows, far apart", {{5, 0}, {200, 7}}, 0, 208},
        {"blank", {}, cx, 0},
    };
    for (int bpp : {4, 1})
        for (const C& c : cases) {
            Pixels p(cx, 8, bpp);
            for (const auto& [x, y] : c.ink) p.ink(x, y);
            const short inked = c.ink.empty() ? 0 : 1;
            p.dev.epMode = static_cast<short>(1 - inked);  // the searches set or clear the bit themselves
            EXPECT_EQ(p.left(), c.left) << c.what << ", " << bpp << " bytes a pixel";
            EXPECT_EQ(p.dev.epMode & 1, inked) << c.what;
            p.dev.epMode = static_cast<short>(1 - inked);
            EXPECT_EQ(p.right(), c.right) << c.what << ", " << bpp << " bytes a pixel";
            EXPECT_EQ(p.dev.epMode & 1, inked) << c.what;
        }
    // A blank band whose width is off the groups gives the width rounded down.
    Pixels odd(100, 4, 4);
    EXPECT_EQ(odd.left(), 96);
    EXPECT_EQ(odd.right(), 0);
}

// ---- Thin lines through the band driver ---------------------------------------------------------------------------

// A job's settings as the mapping gives them: the job's interlace code and whether multi-level dots are allowed;
// the band driver's halftone choice makes the code it prints with.
struct Mode {
    WORD code;
    bool multibit;
};
const Mode kModes[] = {{0x103, true},  {0x205, true},  {0x201, false}, {0x300, true},  {0x300, false},
                       {0x310, true},  {0x400, true},  {0x405, true},  {0x410, true},  {0x1103, true},
                       {0x1133, true}, {0x1205, true}, {0x1201, false}, {0x1300, true}, {0x1310, true},
                       {0x1400, true}, {0x1410, true}, {0x5300, true}, {0x5400, true}};

struct Line {
    LONG x, w;
};

// What a chunk left in the planes: per output row the output columns with a dot of any ink in either plane.
struct Seen {
    std::vector<std::set<LONG>> rows;
};
Seen* gSeen = nullptr;

// Output columns per band pixel and bits per output column in a plane line of the code.
LONG columnsPerPixel(WORD code) {
    const WORD low = code & QNL_MODE_MASK;
    return low == 0x205 || low == 0x215 || (code & QNL_RESO_MASK) >= 0x400 ? 2 : 1;
}
LONG bitsPerColumn(WORD code) { return (code & QNL_MODE_MASK) == 0x405 || (code & QNL_MODE_MASK) == 0x425 ? 2 : 1; }

void look(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL) {
    const WORD code = pdev->dm.dmPrivate.epInterlace;
    const LONG stride = QnlWidthPlane(code), bytes = QnlSrcWidth(code, pso->sizlBitmap.cx);
    const LONG bits = bitsPerColumn(code);
    const int out = (code & QNL_RESO_MASK) >= 0x400 ? 2 : 1;
    for (int r = 0; r < rows * out; ++r) {
        std::set<LONG> cols;
        for (const BYTE* planes : {pdev->CMYKbuffer, pdev->CMYKbuffer1})
            for (int k = 0; k < 4; ++k) {
                const BYTE* line = planes + (static_cast<LONG>(r) * 4 + k) * stride;
                for (LONG bit = 0; bit < bytes * 8; ++bit)
                    if (line[bit / 8] & (0x80 >> (bit % 8))) cols.insert(bit / bits);
            }
        gSeen->rows.push_back(std::move(cols));
    }
}

// One page of bands, each band white but for one black line over all its rows; the band driver takes each band's
// span from the extent search, as the host does.
struct LinePage {
    qnltest::PageRig rig;
    std::vector<BYTE> curves = std::vector<BYTE>(1792);
    std::vector<BYTE> px;
    LONG cx, rows;
    int bpp;

    LinePage(const Mode& m, BYTE docmode, LONG width, LONG bandRows)
        : rig(m.code, width, 2), cx(width), rows(bandRows), bpp((m.code & QNL_MONO) ? 1 : 4) {
        _DEVDATA& d = *rig.dev;
        d.RGBadjsut = curves.data();
        d.dm.dmPrivate.epDocmodeType = docmode;
        d.dm.dmPrivate.epCustom_Dither = 1;
        d.dm.dmPrivate.epColorMatch = 1;
        d.dm.dmPrivate.epMultibit = m.multibit;
        d.halftone_auto = 0;
        rig.so.sizlBitmap.cy = rows;
        rig.so.lDelta = cx * bpp;
        rig.so.iBitmapFormat = bpp == 4 ? 5 : 3;
        px.assign(static_cast<size_t>(cx * rows * bpp), 0);
        rig.so.pvScan0 = px.data();
    }

    // Band n of `bands`, with the line; what the routine printed, by output row.
    Seen band(int n, int bands, const Line& l) {
        std::fill(px.begin(), px.end(), 0xFF);
        for (LONG y = 0; y < rows; ++y)
            for (LONG x = l.x; x < l.x + l.w; ++x)
                for (int b = bpp == 4 ? 1 : 0; b < bpp; ++b) px[static_cast<size_t>((y * cx + x) * bpp + b)] = 0;
        _DEVDATA& d = *rig.dev;
        d.numBands = static_cast<WORD>(bands);
        d.NBand = static_cast<WORD>(n);
        d.BandDepth = static_cast<WORD>(rows);
        d.LastBandSz = static_cast<WORD>(rows);
        d.DIBinPage = 1;
        _SURFOBJ& so = rig.so;
        d.epRasMini = static_cast<short>(bpp == 4 ? Cutspc_left24(&d, &so) : Cutspc_left8(&d, &so));
        if (d.epMode & 1) d.epRasMax = static_cast<short>(bpp == 4 ? Cutspc_right24(&d, &so) : Cutspc_right8(&d, &so));
        Seen seen;
        gSeen = &seen;
        QnlChunkHook = look;
        Colordump(&d, &so);
        QnlChunkHook = nullptr;
        gSeen = nullptr;
        return seen;
    }
};

std::string hex(WORD v) {
    char s[8];
    std::snprintf(s, sizeof s, "%04X", v);
    return s;
}

// The output columns of band columns [x, x + w).
std::set<LONG> columnsOf(WORD code, LONG x, LONG w) {
    std::set<LONG> out;
    const LONG per = columnsPerPixel(code);
    for (LONG c = x * per; c < (x + w) * per; ++c) out.insert(c);
    return out;
}

// The share of a black area's output columns that print: 1 where full black prints every dot (dither, and
// diffusion where black calibrates to full ink), less where the diffusion's calibration and ink limit leave black
// below full ink.
double shareOf(const Seen& seen, const std::set<LONG>& want) {
    size_t in = 0;
    for (const auto& row : seen.rows)
        for (LONG c : row) in += want.count(c);
    return seen.rows.empty() ? 0 : static_cast<double>(in) / static_cast<double>(seen.rows.size() * want.size());
}

// A black line printed by a routine: dots only in the line's own columns, and the line's full weight: every column
// of every row where a black area prints every dot, else at least three quarters of a black area's share (a line
// at half its weight, or none, fails).
void expectLine(const Seen& seen, const std::set<LONG>& want, double blackShare, const std::string& what) {
    for (size_t r = 0; r < seen.rows.size(); ++r) {
        for (LONG c : seen.rows[r]) ASSERT_EQ(want.count(c), 1u) << what << ": a dot in column " << c << ", row " << r;
        if (blackShare == 1.0) {
            ASSERT_EQ(seen.rows[r].size(), want.size()) << what << ", output row " << r;
        }
    }
    EXPECT_GE(shareOf(seen, want), 0.75 * blackShare) << what;
}

// Black lines 1, 2, 3 and 8 pixels wide at either edge of a byte, inside one, across a group of 16, at the band's
// first and last columns, each in a band of its own on one page: each prints in its own output columns, at its
// full weight.
TEST(QnlThinLines, EachPrintsInItsOwnColumnsAtFullWeight) {
    const LONG cx = 256;
    // First a black area 64 pixels wide: how much of black the mode prints.
    std::vector<Line> lines{Line{64, 64}};
    for (LONG w : {1, 2, 3, 8})
        for (LONG x : std::initializer_list<LONG>{0, 1, 7, 100, 101, 111, 203, 204, cx - w}) lines.push_back(Line{x, w});
    for (const Mode& m : kModes)
        for (BYTE docmode : {1, 2}) {
            LinePage page(m, docmode, cx, 16);
            double blackShare = 0;
            for (size_t n = 0; n < lines.size(); ++n) {
                const Line& l = lines[n];
                const Seen seen = page.band(static_cast<int>(n), static_cast<int>(lines.size()), l);
                const WORD code = page.rig.dev->dm.dmPrivate.epInterlace;
                const int out = (code & QNL_RESO_MASK) >= 0x400 ? 2 : 1;
                ASSERT_EQ(seen.rows.size(), static_cast<size_t>(16 * out)) << hex(code);
                const std::set<LONG> want = columnsOf(code, l.x, l.w);
                if (n == 0) {
                    blackShare = shareOf(seen, want);
                    ASSERT_GT(blackShare, 0.5) << hex(code);
                }
                expectLine(seen, want, blackShare,
                           "job code " + hex(m.code) + " printed as " + hex(code) +
                               (docmode == 1 ? " (dither asked)" : " (diffusion asked)") + ", line at " +
                               std::to_string(l.x) + " width " + std::to_string(l.w));
            }
        }
}

// The routines themselves, handed the line's exact columns as the span (off the byte and group boundaries, which
// the extent search never gives): the line still prints in its own columns.
TEST(QnlThinLines, ExactSpanOffTheGroupsPrintsInItsColumns) {
    const LONG cx = 256;
    for (const Mode& m : kModes)
        for (BYTE docmode : {1, 2})
            for (const Line l : {Line{100, 1}, Line{101, 2}, Line{203, 3}, Line{204, 8}, Line{cx - 3, 3}}) {
                LinePage page(m, docmode, cx, 16);
                // The first band chooses the routine and shows how much of black it prints.
                const Seen area = page.band(0, 2, Line{64, 64});
                _DEVDATA& d = *page.rig.dev;
                const WORD code = d.dm.dmPrivate.epInterlace;
                const double blackShare = shareOf(area, columnsOf(code, 64, 64));
                std::fill(page.px.begin(), page.px.end(), 0xFF);
                for (LONG y = 0; y < 16; ++y)
                    for (LONG x = l.x; x < l.x + l.w; ++x)
                        for (int b = page.bpp == 4 ? 1 : 0; b < page.bpp; ++b)
                            page.px[static_cast<size_t>((y * cx + x) * page.bpp + b)] = 0;
                clearCMYKbuffer(&d);
                const int h = QnlChunkRows(code);
                Seen seen;
                gSeen = &seen;
                for (int start = 0; start < 16; start += h) {
                    d.dm.dmPrivate.phalftonerun(&d, start, cx, &page.rig.so, h, l.x, l.w);
                    look(&d, &page.rig.so, h, 1);
                }
                gSeen = nullptr;
                expectLine(seen, columnsOf(code, l.x, l.w), blackShare,
                           "printed as " + hex(code) + ", line at " + std::to_string(l.x) + " width " +
                               std::to_string(l.w));
            }
}

}  // namespace
