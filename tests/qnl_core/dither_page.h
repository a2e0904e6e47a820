// Whole ordered-dither pages through the QNL core in the test process: job record from the host's settings, the
// band driver on every band, the planes it halftones collected chunk by chunk, and the stream read back by
// streamdump's QNL decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Halftone.h"
#include "band_page.h"
#include "interlace.h"
#include "page_rig.h"
#include "pdef0.h"
#include "print_png.h"
#include "qnl_decode.h"
#include "sdata.h"

namespace qnltest {

using Bytes = std::vector<std::uint8_t>;

// A chart: white margins, solid cyan, magenta, yellow, black, red patches, and a grey ramp.
inline PageImage chart(LONG cx, LONG rows) {
    PageImage img{cx, rows, std::vector<BYTE>(static_cast<size_t>(cx * rows * 4), 0xFF)};
    const BYTE patches[][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}, {255, 0, 0}};
    for (LONG y = 0; y < rows; ++y)
        for (LONG x = 0; x < cx; ++x) {
            BYTE* p = img.px.data() + (y * cx + x) * 4;
            if (x < 16 || y < 8 || x >= cx - 16) continue;
            if (y < rows / 2) {
                const auto& c = patches[static_cast<size_t>((x - 16) * 5 / (cx - 32))];
                p[1] = c[0];
                p[2] = c[1];
                p[3] = c[2];
            } else {
                const BYTE g = static_cast<BYTE>(255 - (x - 16) * 255 / (cx - 32));
                p[1] = p[2] = p[3] = g;
            }
        }
    return img;
}

// The halftoned planes the core files, by page row, one vector of plane rows per plane.
struct Filed {
    std::map<long, std::array<Bytes, 4>> rows;
    long pageRow = 0;
};
inline Filed* filed = nullptr;
inline void keep(_DEVDATA* pdev, _SURFOBJ* pso, int rows, BOOL) {
    const WORD width = QnlSrcWidth(pdev->dm.dmPrivate.epInterlace, pso->sizlBitmap.cx);
    for (int r = 0; r < rows; ++r) {
        auto& slot = filed->rows[filed->pageRow + r];
        for (int k = 0; k < 4; ++k) {
            const BYTE* p = pdev->CMYKbuffer + (r * 4 + k) * QnlWidthPlane(pdev->dm.dmPrivate.epInterlace);
            slot[static_cast<size_t>(k)].assign(p, p + width);
        }
    }
    filed->pageRow += rows;
}

struct Settings {
    int quality;
    bool colour;
    int media;
    int adjust = 0;    // brightness (low byte) and contrast (high byte), signed
    int balance = 0;   // red (low byte) and green (high byte), signed
    int option = 0;    // option bits besides ordered dither (0x80 no matching, 0x100 the plain RGB table)
    LONG margin = 0;   // columns left of the inked span in every band
};

// The job's stream as streamdump reads it; the halftoned planes in f, the interlace code in code, the raw stream
// in written().
inline streamdump::print::Job printPage(const Settings& s, const PageImage& img, Filed& f, WORD& code) {
    sdata job = jobFor(img, s.colour);
    job.pPrint.printX[1] = static_cast<int16_t>(s.adjust);
    job.pPrint.printX[2] = static_cast<int16_t>(s.balance);
    job.pPrint.printX[4] = static_cast<int16_t>(s.quality);
    job.pPrint.printX[7] = static_cast<int16_t>(s.media);
    job.pPrint.printX[11] = static_cast<int16_t>(0x08 | s.option);  // ordered dither
    job.pPrint.printX[17] = 100;
    filed = &f;
    BandPage page = printBands(job, img, s.margin, keep, [&](LONG y0, WORD jobCode) {
        f.pageRow = y0 * ((jobCode & QNL_RESO_MASK) >= 0x400 ? 2 : 1);
    });
    filed = nullptr;
    code = page.jobCode;
    return std::move(page.job);
}

// Every plane row the core halftoned stands in the decoded page once, dot for dot; rows without dots are blank or
// absent. Returns the number of inked plane rows compared.
inline long expectFiledPlanes(const streamdump::print::Job& job, const Filed& f, const PageImage& img,
                              const Settings& s, WORD code) {
    for (const auto& e : job.errors) ADD_FAILURE() << e;
    EXPECT_EQ(job.pages.size(), 1u);
    if (job.pages.size() != 1) return 0;
    const streamdump::print::Page& page = job.pages[0];
    const int widen = (code & 0x0F) == 3 ? 4 : (code & 0x0F) == 1 ? 2 : 1;
    const bool blackOnly = (code & QNL_GLOSSY_GREY) == QNL_MONO;
    EXPECT_FALSE(f.rows.empty());
    long checked = 0;
    for (const auto& [row, planes] : f.rows) {
        if (row >= img.rows) continue;  // the last chunk's rows past the page are halftoned but not filed
        for (int k = 0; k < 4; ++k) {
            if (blackOnly && k != 3) continue;
            Bytes want = widenRow(planes[static_cast<size_t>(k)], widen);
            if (s.media == 5) {  // printed mirrored: last dot first
                Bytes m(want.size());
                for (size_t i = 0; i < want.size(); ++i) {
                    BYTE b = want[want.size() - 1 - i], rev = 0;
                    for (int bit = 0; bit < 8; ++bit)
                        if (b & (1 << bit)) rev = static_cast<BYTE>(rev | (0x80 >> bit));
                    m[i] = rev;
                }
                want = m;
            }
            const bool inked = std::any_of(want.begin(), want.end(), [](BYTE v) { return v != 0; });
            const size_t r = static_cast<size_t>(row);
            const int data = r < page.data[k].size() ? page.data[k][r] : 0;
            if (!inked) {
                EXPECT_LE(data, 1) << "row " << row << " plane " << k;
                if (data != 1) continue;
            } else if (data != 1) {
                ADD_FAILURE() << "row " << row << " plane " << k << " written " << data << " times";
                return checked;
            }
            if (Bytes(page.row(k, r), page.row(k, r) + page.row_bytes) != want) {
                ADD_FAILURE() << "row " << row << " plane " << k << " differs";
                return checked;
            }
            ++checked;
        }
    }
    return checked;
}

}  // namespace qnltest
