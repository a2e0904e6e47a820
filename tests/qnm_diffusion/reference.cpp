/*
 * Works out one dot at a time what a diffusion routine should leave behind. snapshot copies the
 * rig's state, and reference advances that copy while reading pixels, member settings and band
 * position from the rig. Each dot's ink plus its neighbours' error meets a threshold, and the
 * remainder goes into the error line that later dots and the next line read. Since errors, row
 * parity and cursor carry over, calls must repeat the rig's own calls in order.
 */
#include "reference.h"

#include "errdiff_tables.h"

namespace difftest {

RefState snapshot(const Rig& rig)
{
    RefState s;
    s.err = rig.err;
    s.cmyk = rig.cmyk;
    s.errline = rig.dev.errline;
    s.threPcnt = rig.dev.threPcnt;
    const LONG* pairs[4] = {rig.dev.EDLineC, rig.dev.EDLineM, rig.dev.EDLineY, rig.dev.EDLineK};
    for (int k = 0; k < 4; ++k) {
        s.edline[k][0] = pairs[k][0];
        s.edline[k][1] = pairs[k][1];
    }
    return s;
}

namespace {

// Colour pixels take four bytes with the first skipped, while the other modes take one. Grey sets
// only black, and level 255 bypasses the curve to give exactly 0, which selects the blank-ink
// branch.
colourstub::Inks inksAt(const Rig& rig, int row, long x)
{
    const std::uint8_t* p = rig.band.data() + static_cast<long>(row) * rig.so.lDelta;
    switch (rig.mode()) {
    case Mode::Colour:
        return colourstub::lookup(p[4 * x + 1], p[4 * x + 2], p[4 * x + 3]);
    case Mode::Composite:
        return colourstub::lookup(p[x], p[x], p[x]);
    case Mode::Grey:
        break;
    }
    colourstub::Inks i;
    const int g = p[x];
    i.k = g == 255 ? 0 : static_cast<short>(rig.greyCurve(rig.adj[1280 + g]));
    return i;
}

// Table entries are scaled by four and capped, so 25 gives 100 and 70 gives 255.
int thre(int row, int col)
{
    const int t = 4 * THRE_BN[row][col];
    return t > 255 ? 255 : t;
}

}  // namespace

BOOL reference(const Rig& rig, RefState& st, LONG height, int n, LONG offset, LONG span)
{
    const MemberInfo& m = rig.mi();
    const int N = m.N;
    const long c0 = N * offset;
    // Both ends are inclusive dot positions: with N 2, offset 3 and span 5, c0 is 6 and c1 is 15.
    const long c1 = N * (offset + span) - 1;
    const int p = st.errline == 1 ? 1 : 0;
    for (int k = 0; k < 4; ++k) {
        // Two error lines are interleaved, the written one first in this pair. The extra 4 leaves
        // two dots of margin, so dot 0 can read dot -2 at index 0 or 1.
        st.edline[k][0] = 2 * c0 + 4 + p;
        st.edline[k][1] = 2 * c0 + 4 + (1 - p);
    }
    const bool greyOnly = rig.mode() == Mode::Grey;
    // Black goes first because all inks share one perturbation cursor; another order would hand
    // them different entries.
    const int order[4] = {3, 0, 1, 2};
    const int inkCount = greyOnly ? 1 : 4;
    BOOL flag = 0;
    LONG cursor = st.threPcnt;
    int col = 0;
    const int lines = n * m.linesPerRow();

    for (int line = 0; line < lines; ++line) {
        const int r = line / m.linesPerRow();
        const bool ltr = m.twoLine ? line % 2 == 0 : r % 2 == 0;
        const int d = ltr ? 1 : -1;
        const int cur = p ^ (line & 1);
        // Counting from the band's position keeps the threshold pattern continuous across bands
        // and calls.
        const int trow = static_cast<int>((static_cast<unsigned>(rig.dev.NBand) * rig.dev.BandDepth + height + r) % 128);
        std::vector<unsigned> codes[4];
        for (auto& c : codes) c.assign(c1 + 1, 0);

        // After dots 0 to 9 a two-line member has col 10, and stepping back lets the return line
        // start at 9. Other members start their return row at the column already stepped past.
        if (ltr)
            col = static_cast<int>(c0 % 128);
        else if (m.twoLine)
            col = (col + 127) % 128;  // the turn steps back by one

        for (long step = 0; step <= c1 - c0; ++step) {
            const long j = ltr ? c0 + step : c1 - step;
            const long x = j / N;
            // Counted in the order of travel, so 1 means the second dot visited in either
            // direction.
            const int dotInPixel = ltr ? static_cast<int>(j % N) : N - 1 - static_cast<int>(j % N);
            const colourstub::Inks inks = inksAt(rig, height + r, x);
            for (int o = 0; o < inkCount; ++o) {
                const int k = order[o];
                std::vector<short>& e = st.err[k];
                auto P = [&](long c) { return static_cast<int>(e[2 * c + 4 + (1 - cur)]); };
                auto Q = [&](long c) { return static_cast<int>(e[2 * c + 4 + cur]); };
                // The weights add up to 16, hence the division below. P reads the previous line
                // and Q the dots already done on this one.
                const short sum = static_cast<short>(P(j - 2) + P(j + 2) + 2 * (P(j - 1) + P(j + 1) + Q(j - 2 * d)) +
                                                     4 * (P(j) + Q(j - d)));
                const int ink = inks[k];
                short v = static_cast<short>(ink + sum / 16);
                const short noise = (m.twoLine ? INITERR2 : INITERR)[(4 * x + k) % 256];
                const int relax = m.twoLine ? 8 : 16;
                unsigned code = 0;
                if (!m.twoLine && ink == 1023) {
                    code = m.multi ? 3 : 1;
                    v = static_cast<short>(v - 1023);
                    v = static_cast<short>(v > noise ? v - 128 : v + 128);
                } else if (ink == 0) {
                    if (v > noise) {
                        v = static_cast<short>(v - relax);
                    } else {
                        v = static_cast<short>(v + relax);
                        // The cap keeps a blank dot from passing positive error on to its
                        // neighbours.
                        if (v > -2) v = -2;
                    }
                } else if (!m.multi) {
                    const int t = thre(trow, col);
                    if (v >= t) {
                        code = 1;
                        // With t 100, 149 gives code 1 and 150 gives code 2, yet both subtract
                        // 1023.
                        if (m.bits == 2 && v >= t + t / 2) code = 2;
                        v = static_cast<short>(v - 1023);
                    }
                } else {
                    int t;
                    if (N == 2 && dotInPixel == 1) {
                        t = 40;
                    } else if (ltr && col % 4 == 0 && ink >= 31 && ink <= 165) {
                        t = 4 * ((threP[cursor] >> 4) + 200);
                        if (t > 255) t = 255;
                        if (++cursor == 1024) cursor = 0;
                    } else {
                        t = thre(trow, col);
                    }
                    const bool small = rig.mi().fn == diffusion_portraitM3 || rig.mi().fn == diffusion_portraitM3_h2;
                    const int d1 = small ? (N == 1 ? 398 : 320) : 0;
                    const int d2 = N == 1 ? 518 : 456;
                    // Levels are tested from the highest down. With small set, N 1 and t 100, code
                    // 3 starts at 618, code 2 at 498 and code 1 at 100.
                    if (v >= t + d2) {
                        code = 3;
                        v = static_cast<short>(v - 1023);
                    } else if (small && v >= t + d1) {
                        code = 2;
                        v = static_cast<short>(v - d2);
                    } else if (small && v >= t) {
                        code = 1;
                        v = static_cast<short>(v - d1);
                    } else if (!small && v >= t) {
                        code = 2;
                        v = static_cast<short>(v - d2);
                    }
                }
                e[2 * j + 4 + cur] = v;
                codes[k][j] = code;
            }
            // Threshold column: per dot in the two-line members, after the last dot of a pixel otherwise.
            const bool lastDot = dotInPixel == N - 1;
            if (m.twoLine || lastDot) col = (col + d + 128) % 128;
        }

        // Bytes of the line, stored in the line's direction.
        const int perByte = 8 / m.bits;
        const long b0 = c0 / perByte, b1 = c1 / perByte;
        for (long s = 0; s <= b1 - b0; ++s) {
            const long b = ltr ? b0 + s : b1 - s;
            std::uint8_t bytes[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                for (int q = 0; q < perByte; ++q) {
                    const long j = b * perByte + q;
                    // Dots outside the span stay zero, even where they share an edge byte with it.
                    if (j < c0 || j > c1) continue;
                    bytes[k] = static_cast<std::uint8_t>(bytes[k] | codes[k][j] << (8 - m.bits * (q + 1)));
                }
                st.cmyk[line * m.lineBytes + k * m.planeBytes() + b] = bytes[k];
            }
            // The flag keeps the first non-zero byte group, so bytes must be visited in the line's
            // direction.
            if (flag == 0) flag = bytes[0] | bytes[1] | bytes[2] | bytes[3];
        }
    }
    // Two-line members write two lines per row, which brings the parity back to where it began.
    if (!m.twoLine) st.errline = static_cast<short>((st.errline + n) % 2);
    if (m.twoLine && cursor == 1024) cursor = 0;
    st.threPcnt = cursor;
    return flag;
}

}  // namespace difftest
