// Whole QNL pages of every interlace code the settings produce, printed through the band driver with the planes the
// core halftoned kept by page row, for the diffusion page tests and the golden digests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "Halftone.h"
#include "band_page.h"
#include "interlace.h"
#include "nvcmd.h"
#include "page_rig.h"
#include "pdef0.h"
#include "qnl_decode.h"
#include "sdata.h"

namespace qnldifftest {

using Bytes = std::vector<std::uint8_t>;
namespace sp = streamdump::print;

// Settings that give an interlace code: quality mode, colour, medium, document mode (option bits 0x0C), draft,
// multi-level dots allowed.
struct Job {
    WORD code;
    int quality;
    bool colour;
    int media;
    int docBits;  // 0x00 left to the band driver, 0x04 diffusion, 0x08 dither
    bool draft;
    bool multibit;
};

inline void PrintTo(const Job& j, std::ostream* os) { *os << std::hex << "0x" << j.code; }

inline const Job kJobs[] = {
    {0x103, 0, true, 0, 4, false, true},    {0x201, 1, true, 0, 4, false, false},  {0x205, 1, true, 1, 0, false, true},
    {0x300, 2, true, 0, 4, false, false},   {0x310, 2, true, 5, 4, false, false},  {0x400, 2, true, 2, 4, false, true},
    {0x405, 3, true, 1, 4, false, true},    {0x410, 3, true, 4, 4, false, true},   {0x1103, 0, false, 0, 4, false, true},
    {0x1133, 0, false, 0, 4, true, true},   {0x1201, 1, false, 0, 4, false, false}, {0x1205, 1, false, 0, 0, false, true},
    {0x1300, 2, false, 0, 4, false, false}, {0x1310, 2, false, 4, 4, false, false}, {0x1400, 3, false, 0, 4, false, true},
    {0x1410, 3, false, 5, 4, false, true},  {0x2205, 1, true, 2, 4, false, true},  {0x2300, 2, true, 1, 4, false, true},
    {0x2310, 2, true, 5, 4, false, true},   {0x3205, 1, false, 3, 4, false, true}, {0x3300, 2, false, 0, 4, false, true},
    {0x3310, 2, false, 5, 4, false, true},  {0x5300, 2, false, 3, 8, false, false}, {0x5400, 3, false, 3, 4, false, true},
    {0x7300, 2, false, 3, 4, false, true},
};

using Image = qnltest::PageImage;

constexpr int kSteps = 6;

// White margins; the upper part solid cyan, magenta, yellow, black and red patches, the lower part grey steps
// from light to dark.
inline Image chart(LONG cx, LONG rows) {
    Image img{cx, rows, std::vector<BYTE>(static_cast<size_t>(cx * rows * 4), 0xFF)};
    const BYTE patches[][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}, {255, 0, 0}};
    for (LONG y = 8; y < rows; ++y)
        for (LONG x = 16; x < cx - 16; ++x) {
            BYTE* p = img.px.data() + (y * cx + x) * 4;
            if (y < rows / 2) {
                const auto& c = patches[static_cast<size_t>((x - 16) * 5 / (cx - 32))];
                p[1] = c[0];
                p[2] = c[1];
                p[3] = c[2];
            } else {
                const int step = static_cast<int>((x - 16) * kSteps / (cx - 32));
                p[1] = p[2] = p[3] = static_cast<BYTE>(236 - step * 26);
            }
        }
    return img;
}

// The planes the core files, by output row of the page: low plane and high plane of each ink.
struct Filed {
    std::map<long, std::array<Bytes, 8>> rows;
    long row = 0;
};
inline Filed* gFiled = nullptr;

inline void keep(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL) {
    const WORD code = pdev->dm.dmPrivate.epInterlace;
    const WORD width = QnlSrcWidth(code, pso->sizlBitmap.cx);
    const WORD stride = QnlWidthPlane(code);
    const int out = (code & QNL_RESO_MASK) >= 0x400 ? 2 : 1;
    for (int r = 0; r < rows * out; ++r) {
        auto& slot = gFiled->rows[gFiled->row + r];
        for (int k = 0; k < 4; ++k) {
            const BYTE* lo = pdev->CMYKbuffer + (r * 4 + k) * stride;
            const BYTE* hi = pdev->CMYKbuffer1 + (r * 4 + k) * stride;
            slot[static_cast<size_t>(k)].assign(lo, lo + width);
            slot[static_cast<size_t>(4 + k)].assign(hi, hi + width);
        }
    }
    gFiled->row += rows * out;
}

struct Printed {
    sp::Job job;
    WORD code = 0;       // as the halftone choice left it
    WORD jobCode = 0;    // as the settings gave it
    Filed filed;
    int outPerRow = 1;
};

inline Printed print(const Job& j, const Image& img, LONG margin = 0) {
    Printed p;
    sdata job = qnltest::jobFor(img, j.colour);
    job.pPrint.printX[4] = static_cast<int16_t>(j.quality);
    job.pPrint.printX[7] = static_cast<int16_t>(j.media);
    job.pPrint.printX[11] = static_cast<int16_t>(j.docBits | (j.draft ? 0x1000 : 0));
    job.pPrint.printX[17] = static_cast<int16_t>(0x64 | (j.multibit ? 0 : 0x80));
    gFiled = &p.filed;
    qnltest::BandPage page = qnltest::printBands(job, img, margin, keep, [&p](LONG y0, WORD jobCode) {
        p.outPerRow = (jobCode & QNL_RESO_MASK) >= 0x400 ? 2 : 1;
        p.filed.row = y0 * p.outPerRow;
    });
    gFiled = nullptr;
    p.job = std::move(page.job);
    p.jobCode = page.jobCode;
    p.code = page.code;
    return p;
}

}  // namespace qnldifftest
