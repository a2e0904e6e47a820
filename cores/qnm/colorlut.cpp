// Colour front end of the QNM core.
#include "colorlut.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "calbink.h"
#include "colorlut_fast.h"
#include "qnm_calibration_tables.h"
#include "qnm_colour_tables.h"

// ---- What the build's table set names ------------------------------------------------------------------------------
// Plain paper, medium 1 and medium 2 differ between the builds; glossy-3 and film rows, and the other limits, are
// the same everywhere.
#define QNM_CALSET_(prefix, suffix) prefix##suffix
// The extra level lets a suffix that is itself a macro expand before ## joins it: CALTBL with
// QNM_MEDIA1_SUFFIX_300 becomes CALTBL300INKJETA in the first table set. The suffixes begin with a
// digit, so they form a name only once pasted behind a prefix.
#define QNM_CALSET(prefix, suffix) QNM_CALSET_(prefix, suffix)

#if NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI || NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI_JP
#define QNM_LUT_PLAIN1200_M wpc1200m
#define QNM_LUT_PLAIN1200_V wpc1200v
#define QNM_LUT_PLAIN0150_M wpc0150m
#define QNM_LUT_PLAIN0150_V wpc0150v
#define QNM_MEDIA1_SUFFIX_300 300INKJETA
#define QNM_MEDIA2_SUFFIX_600 600GLOSSYA
#define QNM_INKLIMIT_MEDIA1_1200 896
#define QNM_INKLIMIT_MEDIA1_600 1344
#define QNM_INKLIMIT_MEDIA2_1200 832
#if NI_QNM_TABLESET == NI_QNM_TABLESET_QNMINI
#define QNM_LUT_MEDIA1_M wid1200m
#define QNM_LUT_MEDIA1_V wid1200v
#define QNM_LUT_MEDIA2_M wgd1200m
#define QNM_LUT_MEDIA2_V wgd1200v
#define QNM_MEDIA1_SUFFIX_600 600INKJETD
#define QNM_MEDIA1_SUFFIX_1200 1200INKJETD
#define QNM_MEDIA2_SUFFIX_1200 1200GLOSSYD
#else
#define QNM_LUT_MEDIA1_M wic1200m
#define QNM_LUT_MEDIA1_V wic1200v
#define QNM_LUT_MEDIA2_M wgc1200m
#define QNM_LUT_MEDIA2_V wgc1200v
#define QNM_MEDIA1_SUFFIX_600 600INKJETC
#define QNM_MEDIA1_SUFFIX_1200 1200INKJETC
#define QNM_MEDIA2_SUFFIX_1200 1200GLOSSYC
#endif
#elif NI_QNM_TABLESET == NI_QNM_TABLESET_QNM_JP
#define QNM_LUT_PLAIN1200_M wp1200m
#define QNM_LUT_PLAIN1200_V wp1200v
#define QNM_LUT_PLAIN0150_M wp0150m
#define QNM_LUT_PLAIN0150_V wp0150v
#define QNM_LUT_MEDIA1_M wib1200m
#define QNM_LUT_MEDIA1_V wib1200v
#define QNM_LUT_MEDIA2_M wgb1200m
#define QNM_LUT_MEDIA2_V wgb1200v
#define QNM_MEDIA1_SUFFIX_300 300INKJETA
#define QNM_MEDIA1_SUFFIX_600 600INKJETB
#define QNM_MEDIA1_SUFFIX_1200 1200INKJETB
#define QNM_MEDIA2_SUFFIX_600 600GLOSSYA
#define QNM_MEDIA2_SUFFIX_1200 1200GLOSSYB
#define QNM_INKLIMIT_MEDIA1_1200 920
#define QNM_INKLIMIT_MEDIA1_600 1408
#define QNM_INKLIMIT_MEDIA2_1200 920
#else  // NI_QNM_TABLESET_QNM
#define QNM_LUT_PLAIN1200_M wp1200m
#define QNM_LUT_PLAIN1200_V wp1200v
#define QNM_LUT_PLAIN0150_M wp0150m
#define QNM_LUT_PLAIN0150_V wp0150v
#define QNM_LUT_MEDIA1_M wi1200m
#define QNM_LUT_MEDIA1_V wi1200v
#define QNM_LUT_MEDIA2_M wg1200m  // the film tables serve the second medium in this model set
#define QNM_LUT_MEDIA2_V wg1200v
#define QNM_MEDIA1_SUFFIX_300 300INKJET
#define QNM_MEDIA1_SUFFIX_600 600INKJET
#define QNM_MEDIA1_SUFFIX_1200 1200INKJET
#define QNM_MEDIA2_SUFFIX_600 600GLOSSY
#define QNM_MEDIA2_SUFFIX_1200 1200GLOSSY
#define QNM_INKLIMIT_MEDIA1_1200 1024
#define QNM_INKLIMIT_MEDIA1_600 1120
#define QNM_INKLIMIT_MEDIA2_1200 920
#endif

namespace {

typedef const unsigned short* LUT;
// The same type as LUT, so the compiler does not notice a colour table and a calibration table
// swapped in a row.
typedef const unsigned short* CURVES;

// One choice of tables for a medium and a resolution. QNM_ROW fills it by position, so the member
// order here and the order in the macro must change together. The pointers refer to built-in
// tables and own nothing.
struct LutRow {
    LUT lutM;  // colour table of mode 1
    LUT lutV;  // colour table of mode 2
    CURVES bks;
    CURVES cal;
    CURVES gray;
    WORD inklimit;
};

// Resolution columns of the rows.
enum { kDpi150, kDpi300, kDpi600, kDpi1200, kDpiCount };

// Takes the three calibration suffixes separately because the low-resolution rows of media 3 to 5
// mix sets; QNM_SETROW serves the rows where all three agree.
#define QNM_ROW(m, v, bksSuffix, calSuffix, graySuffix, limit)                                               \
    {                                                                                                        \
        m, v, QNM_CALSET(BKSTBL, bksSuffix), QNM_CALSET(CALTBL, calSuffix), QNM_CALSET(GRAYTBL, graySuffix), \
            limit                                                                                            \
    }
#define QNM_SETROW(m, v, suffix, limit) QNM_ROW(m, v, suffix, suffix, suffix, limit)

// Indexed by medium, then by the kDpi columns, so each row lists 150, 300, 600 and 1200 dpi in
// that order. Medium 3 at 600 dpi, for example, gives w31200m or w31200v, the three 600GLOSSY3
// tables and limit 2086.
const LutRow kRows[6][kDpiCount] = {
    // medium 0: plain paper
    {QNM_SETROW(QNM_LUT_PLAIN0150_M, QNM_LUT_PLAIN0150_V, 300PLAIN, 1853),
     QNM_SETROW(QNM_LUT_PLAIN1200_M, QNM_LUT_PLAIN1200_V, 300PLAIN, 1853),
     QNM_SETROW(QNM_LUT_PLAIN1200_M, QNM_LUT_PLAIN1200_V, 600PLAIN, 1152),
     QNM_SETROW(QNM_LUT_PLAIN1200_M, QNM_LUT_PLAIN1200_V, 1200PLAIN, 1444)},
    // medium 1
    {QNM_SETROW(QNM_LUT_MEDIA1_M, QNM_LUT_MEDIA1_V, QNM_MEDIA1_SUFFIX_300, 1652),
     QNM_SETROW(QNM_LUT_MEDIA1_M, QNM_LUT_MEDIA1_V, QNM_MEDIA1_SUFFIX_300, 1652),
     QNM_SETROW(QNM_LUT_MEDIA1_M, QNM_LUT_MEDIA1_V, QNM_MEDIA1_SUFFIX_600, QNM_INKLIMIT_MEDIA1_600),
     QNM_SETROW(QNM_LUT_MEDIA1_M, QNM_LUT_MEDIA1_V, QNM_MEDIA1_SUFFIX_1200, QNM_INKLIMIT_MEDIA1_1200)},
    // medium 2
    {QNM_SETROW(QNM_LUT_MEDIA2_M, QNM_LUT_MEDIA2_V, 300PLAIN, 1853),
     QNM_SETROW(QNM_LUT_MEDIA2_M, QNM_LUT_MEDIA2_V, 300PLAIN, 1853),
     QNM_SETROW(QNM_LUT_MEDIA2_M, QNM_LUT_MEDIA2_V, QNM_MEDIA2_SUFFIX_600, 1652),
     QNM_SETROW(QNM_LUT_MEDIA2_M, QNM_LUT_MEDIA2_V, QNM_MEDIA2_SUFFIX_1200, QNM_INKLIMIT_MEDIA2_1200)},
    // medium 3: glossy; at 150 and 300 dpi the 600-dpi plain black generation with the 300-dpi plain calibration
    {QNM_ROW(w31200m, w31200v, 600PLAIN, 300PLAIN, 300PLAIN, 1749),
     QNM_ROW(w31200m, w31200v, 600PLAIN, 300PLAIN, 300PLAIN, 1749),
     QNM_SETROW(w31200m, w31200v, 600GLOSSY3, 2086), QNM_SETROW(w31200m, w31200v, 1200GLOSSY3, 1700)},
    // media 4 and 5: film; at 150 and 300 dpi the 300-dpi plain black generation and grey with the 600-dpi plain
    // calibration
    {QNM_ROW(wg1200m, wg1200v, 300PLAIN, 600PLAIN, 300PLAIN, 1853),
     QNM_ROW(wg1200m, wg1200v, 300PLAIN, 600PLAIN, 300PLAIN, 1853), QNM_SETROW(wg1200m, wg1200v, 600OHP, 1652),
     QNM_SETROW(wg1200m, wg1200v, 1200OHP, 1444)},
    {QNM_ROW(wg1200m, wg1200v, 300PLAIN, 600PLAIN, 300PLAIN, 1853),
     QNM_ROW(wg1200m, wg1200v, 300PLAIN, 600PLAIN, 300PLAIN, 1853), QNM_SETROW(wg1200m, wg1200v, 600OHP, 1652),
     QNM_SETROW(wg1200m, wg1200v, 1200OHP, 1444)},
};

#undef QNM_SETROW
#undef QNM_ROW

// Column of the resolution class. The settings mapping produces only 0x100 to 0x400; anything else takes the
// 300-dpi row rather than leaving the page without tables.
int dpiColumn(WORD interlace)
{
    switch (interlace & QNM_RESO_MASK) {
        case 0x100: return kDpi150;
        case 0x200: return kDpi300;
        case 0x300: return kDpi600;
        case 0x400: return kDpi1200;
        default: return kDpi300;
    }
}

// The device record holds plain byte pointers, hence the casts. The tables behind them are still
// const and must not be written through these pointers.
inline LPBYTE bytes(const unsigned short* t) { return reinterpret_cast<LPBYTE>(const_cast<unsigned short*>(t)); }

// 0 for v <= 0, 255 above 255, on a signed 16-bit value.
inline BYTE clampByte(int v)
{
    // The narrowing comes before the bounds, so only values within 16 bits clamp as expected: 300
    // gives 255, but 40000 turns into -25536 and gives 0.
    const short s = static_cast<short>(v);
    return s <= 0 ? 0 : s > 255 ? 255 : static_cast<BYTE>(s);
}

// Node [i][j][k] of a colour table: four 16-bit inks.
inline const WORD* node(const WORD* T, unsigned i, unsigned j, unsigned k) { return T + (i * 289 + j * 17 + k) * 4; }

inline MYCMYKQUAD quad(const WORD* n) { return MYCMYKQUAD{n[0], n[1], n[2], n[3]}; }

}  // namespace

// Copies the eight corners of each cell next to each other, so a blend needs no gathering from
// distant nodes. A node shared by neighbouring cells is stored once for each of them. The caller
// provides room for 4096 * 24 = 98304 words.
void qnmcolour::MakeDiffuseCells(const WORD* T, WORD* cells)
{
    // Base nodes stop at 15 because corner k adds up to one step per axis, which reaches node 16,
    // the last of the table.
    for (unsigned r = 0; r < 16; ++r)
        for (unsigned g = 0; g < 16; ++g)
            for (unsigned b = 0; b < 16; ++b) {
                // Cell (1, 2, 3), for example, starts at word ((1 * 16 + 2) * 16 + 3) * 24 = 6984.
                WORD* cell = cells + CellOffset(r, g, b);
                for (unsigned k = 0; k < 8; ++k) {
                    // Corner k steps red by bit 0, green by bit 1 and blue by bit 2, as the weight rows count them.
                    const WORD* node = T + ((r + (k & 1)) * 289 + (g + ((k >> 1) & 1)) * 17 + b + (k >> 2)) * 4;
                    // Yellow fills words 0 to 7, cyan 8 to 15 and magenta 16 to 23.
                    // BlendEightCells relies on this order: it reads cyan and magenta with a
                    // single 16-word load at word 8.
                    cell[k] = node[2];
                    cell[8 + k] = node[0];
                    cell[16 + k] = node[1];
                }
            }
}

// Looks the table up by address and never compares contents, so a table must keep both its address
// and its values once it has been passed in.
const WORD* qnmcolour::DiffuseCellsFor(const WORD* T)
{
    if (T == nullptr)
        return nullptr;
    // 32 words make 64 bytes, so the alignment starts the cell array on a 64-byte boundary.
    struct alignas(64) Line {
        WORD w[32];
    };
    static std::mutex lock;
    static std::vector<std::pair<const WORD*, std::unique_ptr<Line[]>>> made;
    // Held through the building as well, so two threads asking for the same new table do not both
    // make it; the second waits and then finds it in the list.
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& [table, cells] : made)
        if (table == T)
            return cells[0].w;
    // 4096 * 24 / 32 = 3072 lines, with no remainder. The cells are complete before they enter the
    // list, so an allocation that throws leaves no half-made entry.
    auto cells = std::make_unique<Line[]>(kCellCount * kCellWords / 32);
    MakeDiffuseCells(T, cells[0].w);
    made.emplace_back(T, std::move(cells));
    // The pointer stays valid when the vector grows later: growth moves the unique_ptr objects,
    // not the arrays they own.
    return made.back().second[0].w;
}

void SetLutTable(_DEVDATA* pdev, short color_mode)
{
    const PRIVATEDEVMODE& dm = pdev->dm.dmPrivate;
    // Media above 5 are not produced by the settings mapping; they print as plain paper.
    const int media = dm.epMedia >= 0 && dm.epMedia <= 5 ? dm.epMedia : 0;
    const LutRow& row = kRows[media][dpiColumn(dm.epInterlace)];

    // Any mode other than 1 takes the v table.
    LUT lut = color_mode == 1 ? row.lutM : row.lutV;
    // Custom document mode without colour matching: the plain complement table, whatever the mode.
    if (dm.epMatchChecked == 0 && dm.epDocmodeType == 3)
        lut = wrgb17;
    pdev->LUTpointer = bytes(lut);
    pdev->diffuseCells = qnmcolour::DiffuseCellsFor(lut);
    // Notes which table the cells were made from. ColorSetup later stores the same pointer in
    // LUTpointer again, so the two still match after a page start.
    pdev->diffuseCellsFrom = pdev->LUTpointer;
    pdev->lpBksTbl = bytes(row.bks);
    pdev->lpCalTbl = bytes(row.cal);
    pdev->lpGrayTbl = bytes(row.gray);
    pdev->inklimit = row.inklimit;
}

LPBYTE LoadColorTbl(_DEVDATA* pdev, short color_mode)
{
    SetLutTable(pdev, color_mode);
    // Without the core's working memory there is nowhere to put the curves; the tables are still chosen.
    if (pdev->lpCalbBuff != nullptr) {
        // Splits the working memory at offsets 0, 8192 and 16384. The three destinations, like the
        // source tables chosen above, are set before EnlargeCalibrationTable, which receives
        // nothing but pdev.
        pdev->lpCalPtr = pdev->lpCalbBuff;
        pdev->lpBksPtr = pdev->lpCalbBuff + 8192;
        pdev->lpGrayPtr = pdev->lpCalbBuff + 16384;
        EnlargeCalibrationTable(pdev);
    }
    const PRIVATEDEVMODE& dm = pdev->dm.dmPrivate;
    // Records the settings in force at this load, even when the curves were skipped for lack of
    // working memory.
    pdev->CurTblMedia = dm.epMedia;
    pdev->CurTblReso = pdev->dmPrintReso;
    pdev->CurTblDoc = dm.epDocmodeType;
    pdev->CurTblMatch = dm.epColorMatch;
    pdev->Curinterlace = dm.epInterlace;
    return static_cast<LPBYTE>(pdev->LUTpointer);
}

// Has to run before pixels are converted, since RgbToCmyk reads both the table and the curves set
// here. The two steps are independent of each other: Contrast_Bright uses only the settings, not
// the chosen table.
void ColorSetup(_DEVDATA* pdev, WORD color)
{
    const PRIVATEDEVMODE& dm = pdev->dm.dmPrivate;
    short mode;
    switch (dm.epDocmodeType) {
        case 1: mode = 2; break;
        case 2: mode = 1; break;
        // The band driver's 0x100 is not below 0x80, so it ends up with mode 1, the m tables.
        case 0: mode = color < 0x80 ? 2 : 1; break;
        default: mode = dm.epMatchVivid ? 1 : 2; break;
    }
    pdev->LUTpointer = LoadColorTbl(pdev, mode);
    Contrast_Bright(pdev);
}

// Each colour curve applies brightness first, then colour balance, then contrast. Every stage
// clamps to 0..255, so the result can index the next curve, and detail clipped by one stage is not
// recovered by a later one.
void Contrast_Bright(_DEVDATA* pdev)
{
    BYTE* curve = pdev->RGBadjsut;
    if (curve == nullptr)
        return;
    const PRIVATEDEVMODE& dm = pdev->dm.dmPrivate;
    BYTE* bright = curve + QNM_CURVE_BRIGHT;
    BYTE* contrast = curve + QNM_CURVE_CONTRAST;
    for (int i = 0; i < 256; ++i) {
        // Brightness is a constant shift: a setting of 64 adds 64 * 255 / 128 = 127, so entry 100
        // becomes 227 and entries from 128 up become 255.
        bright[i] = clampByte(i + (dm.epBrightness * 255) / 128);
        // Contrast pivots on 128: a setting of 50 moves 200 to 236 and 56 to 20, and leaves 128
        // alone.
        contrast[i] = clampByte(i + ((i - 128) * dm.epContrast) / 100);
    }
    // Balance and offsets are paired by index, so both lists must stay in red, green, blue order.
    const short balance[3] = {dm.epRed, dm.epGreen, dm.epBlue};
    const int offsets[3] = {QNM_CURVE_RED, QNM_CURVE_GREEN, QNM_CURVE_BLUE};
    // Balance scales with the brightened value: 200 with a balance of 32 gains 50 and becomes 250,
    // while 0 stays 0 at any setting. The contrast curve is then read at the result.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            curve[offsets[c] + i] = contrast[clampByte(bright[i] + (bright[i] * balance[c]) / 128)];

    const unsigned char* tone;
    switch (dm.epInterlace & QNM_RESO_MASK) {
        case 0x300: tone = GrayTbl600; break;
        case 0x400: tone = GrayTbl1200GL; break;
        default: tone = GrayTbl300; break;  // 0x100 and 0x200
    }
    // Grey takes brightness and contrast but no colour balance, then passes through the tone table
    // of the resolution.
    for (int i = 0; i < 256; ++i)
        curve[QNM_CURVE_GREY + i] = tone[contrast[bright[i]]];
}

MYCMYKQUAD RgbToCmyk(const MYRGBTRIP* lpSrcRgb, LPMYCMYKQUAD lpDstCmyk, _DEVDATA* pdev)
{
    const MYCMYKQUAD out = qnmcolour::Converter(pdev)(*lpSrcRgb);
    *lpDstCmyk = out;
    return out;
}

// Reads LUTpointer and RGBadjsut without a null check, so both must be set. The cases are tested
// from the most special to the general blend, and their order matters.
MYCMYKQUAD RgbToCmykPlain(const MYRGBTRIP* lpSrcRgb, _DEVDATA* pdev)
{
    const WORD* T = static_cast<const WORD*>(pdev->LUTpointer);
    const BYTE* adj = pdev->RGBadjsut;
    const unsigned R = lpSrcRgb->rgbRed, G = lpSrcRgb->rgbGreen, B = lpSrcRgb->rgbBlue;
    const unsigned r = adj[QNM_CURVE_RED + R], g = adj[QNM_CURVE_GREEN + G], b = adj[QNM_CURVE_BLUE + B];
    const unsigned r0 = r >> 4, g0 = g >> 4, b0 = b >> 4;
    // Not const, because channels above 249 are raised by one below: 249 keeps 9, 250 goes from 10
    // to 11 and 255 from 15 to 16. Fractions thus run from 0 to 16.
    unsigned fr = r & 15, fg = g & 15, fb = b & 15;

    MYCMYKQUAD out;
    // Tests the source pixel, not the adjusted one. A colour that only the curves lift to 255 on
    // all channels goes on to the grey branch, where the fraction 16 puts all weight on node 16.
    if (R == 255 && G == 255 && B == 255) {
        // White paper stays white whatever the adjustments.
        out = quad(node(T, 16, 16, 16));
    } else if (fr + fg + fb == 0) {
        // All three values are multiples of 16, so no blend is needed: (32, 64, 0) is node (2, 4,
        // 0). Adjusted black also ends here, which is why the corner case below has six corners
        // left.
        out = quad(node(T, r0, g0, b0));
    } else if ((r == 0 || r == 255) && (g == 0 || g == 255) && (b == 0 || b == 255) &&
               !(r == 255 && g == 255 && b == 255)) {
        // The six chromatic corners of the cube are nodes of their own.
        out = quad(node(T, r ? 16 : 0, g ? 16 : 0, b ? 16 : 0));
    } else {
        // 250..255 spread over the last cell, so 255 lands on node 16.
        if (r > 249)
            ++fr;
        if (g > 249)
            ++fg;
        if (b > 249)
            ++fb;
        // Equal channels share one cell index and one fraction, so this moves along the cube's
        // diagonal: 40 lies halfway between nodes 2 and 3 and gives their mean, rounded down.
        if (r == g && g == b) {
            // Grey nodes hold four equal values: one interpolation serves all inks.
            const unsigned v = (fr * node(T, r0 + 1, g0 + 1, b0 + 1)[0] + (16 - fr) * node(T, r0, g0, b0)[0]) / 16;
            out = MYCMYKQUAD{static_cast<WORD>(v), static_cast<WORD>(v), static_cast<WORD>(v), static_cast<WORD>(v)};
        } else {
            // Fractions of 0 to 16 need 17 steps per axis, hence the factors 289 and 17. The row
            // holds the weights of the eight corners.
            const unsigned char* w = WeightTbl[fr * 289 + fg * 17 + fb];
            // The first weight is what the other seven leave of 255, so the total is exact. It
            // equals w[0], which the vector blend reads, as long as the row sums to 255.
            const unsigned tw0 = 255 - (w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + w[7]);
            const WORD* n0 = node(T, r0, g0, b0);
            const WORD* n1 = node(T, r0 + 1, g0, b0);
            const WORD* n2 = node(T, r0, g0 + 1, b0);
            const WORD* n3 = node(T, r0 + 1, g0 + 1, b0);
            const WORD* n4 = node(T, r0, g0, b0 + 1);
            const WORD* n5 = node(T, r0 + 1, g0, b0 + 1);
            const WORD* n6 = node(T, r0, g0 + 1, b0 + 1);
            // The base index is at most 15, so the added step never passes node 16.
            const WORD* n7 = node(T, r0 + 1, g0 + 1, b0 + 1);
            WORD ink[4];
            // With weights totalling 255, each ink stays between its smallest and largest corner.
            // Corners of 100 and 200 weighted 155 and 100 give 35500 / 255, cut to 139;
            // BlendVector must truncate the same way to match.
            for (int i = 0; i < 4; ++i)
                ink[i] = static_cast<WORD>((tw0 * n0[i] + w[1] * n1[i] + w[2] * n2[i] + w[3] * n3[i] + w[4] * n4[i] +
                                            w[5] * n5[i] + w[6] * n6[i] + w[7] * n7[i]) /
                                           255u);
            out = MYCMYKQUAD{ink[0], ink[1], ink[2], ink[3]};
        }
    }
    return out;
}
