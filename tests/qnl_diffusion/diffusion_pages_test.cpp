// Whole pages of every interlace code the settings produce, printed by error diffusion through the band driver and
// read back by streamdump's QNL decoder: every plane row once, the rebuilt planes equal to the planes the core
// halftoned, the chart's preview like the chart, and grey steps whose dot cover rises with their darkness.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diffusion_pages.h"
#include "Halftone.h"
#include "interlace.h"
#include "nvcmd.h"
#include "page_rig.h"
#include "pdef0.h"
#include "print_png.h"
#include "qnl_decode.h"
#include "sdata.h"

namespace {

using namespace qnldifftest;

// Last dot first, dots of `bits` bits each kept whole.
Bytes mirror(const Bytes& row, int bits) {
    const size_t dots = row.size() * 8 / static_cast<size_t>(bits);
    Bytes out(row.size(), 0);
    for (size_t d = 0; d < dots; ++d) {
        const size_t from = (dots - 1 - d) * static_cast<size_t>(bits);
        for (int b = 0; b < bits; ++b) {
            const size_t s = from + static_cast<size_t>(b), t = d * static_cast<size_t>(bits) + static_cast<size_t>(b);
            if (row[s / 8] & (0x80 >> (s % 8))) out[t / 8] = static_cast<BYTE>(out[t / 8] | (0x80 >> (t % 8)));
        }
    }
    return out;
}

class QnlDiffusionPages : public ::testing::TestWithParam<Job> {};

TEST_P(QnlDiffusionPages, StreamCarriesTheDiffusedPlanes) {
    const Job j = GetParam();
    const Image img = chart(j.quality == 0 ? 192 : 320, 136);
    const Printed p = print(j, img);
    ASSERT_EQ(p.jobCode, j.code);
    for (const auto& e : p.job.errors) ADD_FAILURE() << e;
    ASSERT_EQ(p.job.pages.size(), 1u);
    const sp::Page& page = p.job.pages[0];
    const WORD code = p.code;
    const bool multi = (code & QNL_MULTILEVEL) != 0;
    const int f = (code & 0x0F) == 3 ? 4 : (code & 0x0F) == 1 ? 2 : 1;
    const bool draft = (code & 0x30) == 0x30 && (code & QNL_MONO);
    const bool blackOnly = (code & QNL_GLOSSY_GREY) == QNL_MONO;
    const bool mirrored = j.media == 5;
    const long outRows = img.rows * p.outPerRow;
    ASSERT_FALSE(p.filed.rows.empty());
    long checked = 0;
    for (const auto& [row, planes] : p.filed.rows) {
        ASSERT_LT(row, outRows);
        for (int k = 0; k < 4; ++k) {
            if (blackOnly && k != 3) continue;
            Bytes want = multi ? qnltest::mergeRows(planes[static_cast<size_t>(k)], planes[static_cast<size_t>(4 + k)])
                               : qnltest::widenRow(planes[static_cast<size_t>(k)], f);
            if (mirrored) want = mirror(want, multi ? 2 : 1);
            const bool inked = std::any_of(want.begin(), want.end(), [](BYTE v) { return v != 0; });
            const size_t r = static_cast<size_t>(row);
            // Draft: black goes out through the slots of both heads, read back as cyan or black.
            int plane = k;
            if (draft) plane = r < page.data[0].size() && page.data[0][r] ? 0 : 3;
            const int data = r < page.data[plane].size() ? page.data[plane][r] : 0;
            if (draft && r < page.data[0].size() && r < page.data[3].size()) {
                ASSERT_LE(page.data[0][r] + page.data[3][r], 1) << "row " << row;
            }
            if (!inked) {
                ASSERT_LE(data, 1) << "row " << row << " plane " << k;
                if (data == 0) continue;
            } else {
                ASSERT_EQ(data, 1) << "row " << row << " plane " << k;
            }
            ASSERT_EQ(page.row_bytes, want.size());
            ASSERT_EQ(Bytes(page.row(plane, r), page.row(plane, r) + page.row_bytes), want)
                << "row " << row << " plane " << k;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    if (!draft) {
        for (int k : sp::printed_planes(page)) {
            const sp::Coverage c = sp::coverage(page, k, page.inked_rows());
            EXPECT_EQ(c.repeated, 0u) << "plane " << k << " first " << c.first_repeated;
        }
    }
    // The margins stay white; the grey steps take more ink the darker they are.
    const size_t dots = page.dots_per_row();
    ASSERT_GT(dots, 0u);
    auto inkAt = [&](size_t r, size_t dot) {
        int sum = 0;
        for (int k = 0; k < 4; ++k) {
            if (r >= page.data[k].size() || !page.data[k][r]) continue;
            const size_t bit = dot * static_cast<size_t>(page.bits_per_dot);
            for (int b = 0; b < page.bits_per_dot; ++b) {
                const size_t s = bit + static_cast<size_t>(b);
                sum += ((page.row(k, r)[s / 8] >> (7 - s % 8)) & 1) << (page.bits_per_dot - 1 - b);
            }
        }
        return sum;
    };
    const double perPixel = static_cast<double>(dots) / static_cast<double>(img.cx);
    for (size_t r = 0; r < static_cast<size_t>(8 * p.outPerRow); ++r)
        for (size_t d = 0; d < dots; ++d) ASSERT_EQ(inkAt(r, d), 0) << r << " " << d;
    std::array<long, kSteps> cover{};
    for (size_t r = static_cast<size_t>(img.rows / 2 * p.outPerRow); r < static_cast<size_t>(outRows); ++r)
        for (size_t d = 0; d < dots; ++d) {
            const double x = (static_cast<double>(d) + 0.5) / perPixel;
            const double step = (x - 16) * kSteps / static_cast<double>(img.cx - 32);
            // Away from the steps' edges.
            if (step < 0 || step >= kSteps || step - static_cast<int>(step) < 0.2 || step - static_cast<int>(step) > 0.8)
                continue;
            // A mirrored page carries its last column first.
            const int k = mirrored ? kSteps - 1 - static_cast<int>(step) : static_cast<int>(step);
            cover[static_cast<size_t>(k)] += inkAt(r, d);
        }
    // The two-position layout under the ink limit of ink-jet paper is full before the darkest step.
    const int rising = (code & QNL_MODE_MASK) == 0x405 ? kSteps - 1 : kSteps;
    for (int s = 1; s < rising; ++s) EXPECT_GT(cover[static_cast<size_t>(s)], cover[static_cast<size_t>(s - 1)]) << s;
}

INSTANTIATE_TEST_SUITE_P(EveryCode, QnlDiffusionPages, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<Job>& i) {
                             char name[16];
                             std::snprintf(name, sizeof name, "code%04X", i.param.code);
                             return std::string(name);
                         });

// The preview of a colour chart looks like the chart in every routine's layout.
TEST(QnlDiffusionPreview, ChartResemblesItsPicture) {
    for (const Job& j : kJobs) {
        if (!j.colour) continue;
        SCOPED_TRACE(testing::Message() << std::hex << j.code);
        const Image img = chart(320, 136);
        const Printed p = print(j, img);
        ASSERT_TRUE(p.job.ok());
        const sp::Page& page = p.job.pages[0];
        const int scale = 8;
        const sp::Preview pv = sp::render_preview(page, scale, 0, true);
        ASSERT_GT(pv.width, 0u);
        // Preview pixels per image pixel across and down.
        const double ax = static_cast<double>(pv.width) / img.cx, ay = static_cast<double>(pv.height) / (img.rows * p.outPerRow) * p.outPerRow;
        const bool mirrored = j.media == 5;
        auto px = [&](double x, double y) {
            if (mirrored) x = img.cx - 1 - x;
            const size_t X = std::min(pv.width - 1, static_cast<size_t>(x * ax));
            const size_t Y = std::min(pv.height - 1, static_cast<size_t>(y * ay));
            const BYTE* q = &pv.rgb[(Y * pv.width + X) * 3];
            return std::array<int, 3>{q[0], q[1], q[2]};
        };
        const double y = img.rows / 4.0 + 4;
        auto patch = [&](int k) { return px(16 + (img.cx - 32) * (k + 0.5) / 5, y); };
        // Each patch darkest in the channels its ink takes away (how dark depends on the code's colour table, and
        // the two-position layout sets at most one of the two positions of an output column).
        const bool positions = (p.code & QNL_MODE_MASK) == 0x405;
        const int margin = positions ? 20 : 40;
        auto only = [margin](const std::array<int, 3>& c, std::array<bool, 3> inked) {
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    if (inked[static_cast<size_t>(a)] && !inked[static_cast<size_t>(b)]) {
                        EXPECT_LT(c[static_cast<size_t>(a)] + margin, c[static_cast<size_t>(b)]) << a << " " << b;
                    }
        };
        only(patch(0), {true, false, false});
        only(patch(1), {false, true, false});
        only(patch(2), {false, false, true});
        only(patch(4), {false, true, true});
        for (int v : patch(3)) EXPECT_LT(v, positions ? 180 : 110);
        for (int v : px(2, y)) EXPECT_EQ(v, 255);
        for (int v : px(img.cx - 3, y)) EXPECT_EQ(v, 255);
    }
}

// The same page printed twice gives the same stream: the jitter and the raised thresholds start afresh.
TEST(QnlDiffusionPages, Reproducible) {
    const Image img = chart(192, 80);
    for (WORD code : {0x300, 0x2300, 0x405}) {
        const Job* j = std::find_if(std::begin(kJobs), std::end(kJobs), [code](const Job& x) { return x.code == code; });
        print(*j, img);
        const Bytes first = qnltest::written();
        print(*j, img);
        EXPECT_EQ(qnltest::written(), first) << std::hex << code;
    }
}

}  // namespace
