// A device record, band, error rows and plane buffer for driving one diffusion routine, every buffer sized exactly
// to what the routine may touch so that the address sanitizer sees any step outside.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "colour_stub.h"
#include "diff.h"
#include "errdiff_tables.h"

namespace difftest {

enum class Member { S, S_h2, S_h3, S_h4, S_v2h2, S_v2h4, M3, M3_h2, M3b, M3b_h2 };
inline constexpr std::array<Member, 10> kAllMembers{Member::S,      Member::S_h2,   Member::S_h3, Member::S_h4,
                                                    Member::S_v2h2, Member::S_v2h4, Member::M3,   Member::M3_h2,
                                                    Member::M3b,    Member::M3b_h2};

struct MemberInfo {
    const char* name;
    PHALFTONERUN fn;
    int N;           // dots per source pixel
    bool twoLine;    // two output lines per source row
    bool multi;      // four-level quantiser
    int bits;        // bits per dot
    int maxRows;     // source rows CMYKbuffer holds
    long lineBytes;  // bytes of one output line
    long planeBytes() const { return lineBytes / 4; }
    long maxDots() const { return planeBytes() * 8 / bits; }
    int linesPerRow() const { return twoLine ? 2 : 1; }
};

inline const MemberInfo& info(Member m)
{
    static const MemberInfo t[] = {
        {"S", diffusion_portraitS, 1, false, false, 1, 16, 5400},
        {"S_h2", diffusion_portraitS_h2, 2, false, false, 1, 16, 5400},
        {"S_h3", diffusion_portraitS_h3, 3, false, false, 1, 16, 5400},
        {"S_h4", diffusion_portraitS_h4, 4, false, false, 1, 16, 5400},
        {"S_v2h2", diffusion_portraitS_v2h2, 2, true, false, 1, 4, 10800},
        {"S_v2h4", diffusion_portraitS_v2h4, 2, true, false, 2, 4, 10800},
        {"M3", diffusion_portraitM3, 1, false, true, 2, 16, 5400},
        {"M3_h2", diffusion_portraitM3_h2, 2, false, true, 2, 16, 5400},
        {"M3b", diffusion_portraitM3b, 1, false, true, 2, 16, 5400},
        {"M3b_h2", diffusion_portraitM3b_h2, 2, false, true, 2, 16, 5400},
    };
    return t[static_cast<int>(m)];
}

enum class Mode { Colour, Composite, Grey };
inline const char* modeName(Mode m) { return m == Mode::Colour ? "Colour" : m == Mode::Composite ? "Composite" : "Grey"; }

class Rig {
public:
    // width: band width in source pixels; rows: band rows.
    Rig(Member member, int width, int rows, Mode mode = Mode::Colour)
        : member_(member), mode_(mode), width_(width), rows_(rows)
    {
        colourstub::reset();
        const MemberInfo& mi = info(member);
        const std::size_t slots = 2 * (static_cast<std::size_t>(mi.N) * width + 4);
        for (auto& e : err) e.assign(slots, 0);
        cmyk.assign(86400, 0);
        adj.assign(1792, 0);
        calb.assign(18432, 0);
        for (int g = 0; g < 256; ++g) adj[1280 + g] = static_cast<std::uint8_t>(g);
        for (int i = 0; i < 256; ++i) setGreyCurve(i, static_cast<std::uint16_t>(i * 1023 / 255));
        bpp_ = mode == Mode::Colour ? 4 : 1;
        band.assign(static_cast<std::size_t>(rows) * width * bpp_, 0xFF);

        dev.dm.dmPublic.dmColor = mode == Mode::Colour ? 2 : 1;
        dev.dm.dmPrivate.epInterlace = mode == Mode::Composite ? 0x5300 : (mode == Mode::Grey ? 0x1300 : 0x300);
        dev.ErrorBuff0 = err[0].data();
        dev.ErrorBuff1 = err[1].data();
        dev.ErrorBuff2 = err[2].data();
        dev.ErrorBuff3 = err[3].data();
        dev.CMYKbuffer = cmyk.data();
        dev.RGBadjsut = adj.data();
        dev.lpCalbBuff = calb.data();
        dev.lpGrayPtr = calb.data() + 16384;
        dev.NBand = 0;
        dev.BandDepth = 512;

        so.sizlBitmap.cx = width;
        so.sizlBitmap.cy = rows;
        so.pvScan0 = band.data();
        so.lDelta = width * bpp_;
        so.iBitmapFormat = mode == Mode::Colour ? 5 : 3;
    }

    const MemberInfo& mi() const { return info(member_); }
    Mode mode() const { return mode_; }
    int width() const { return width_; }
    int rows() const { return rows_; }

    // Band content. Colour bands take an RGB; grey bands a grey value.
    void setRgb(int x, int row, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        std::uint8_t* p = band.data() + static_cast<std::size_t>(row) * so.lDelta + 4 * x;
        p[0] = 0x5A;  // the first byte of a pixel carries nothing
        p[1] = r;
        p[2] = g;
        p[3] = b;
    }
    void setGrey(int x, int row, std::uint8_t g) { band[static_cast<std::size_t>(row) * so.lDelta + x] = g; }
    // A pixel with exactly these ink values: colour bands register a colour for it, grey bands use black only.
    void setInks(int x, int row, colourstub::Inks inks);
    void setInks(int x, int row, short c, short m, short y, short k) { setInks(x, row, colourstub::Inks{c, m, y, k}); }
    void fillInks(colourstub::Inks inks)
    {
        for (int r = 0; r < rows_; ++r)
            for (int x = 0; x < width_; ++x) setInks(x, r, inks);
    }
    // Black ink value of a grey-mode pixel of grey value g (the grey curve of the rig is the identity).
    void setGreyCurve(int g, std::uint16_t ink)
    {
        reinterpret_cast<std::uint16_t*>(calb.data() + 16384)[255 - g] = ink;
    }
    std::uint16_t greyCurve(int g) const
    {
        return reinterpret_cast<const std::uint16_t*>(calb.data() + 16384)[255 - g];
    }

    BOOL run(LONG height, int n, LONG offset, LONG span)
    {
        return mi().fn(&dev, height, width_, &so, n, offset, span);
    }
    void seed() { ErrorDiffusionPageStart(&dev, 4, mi().N * width_); }
    void zeroErrors()
    {
        for (auto& e : err) std::fill(e.begin(), e.end(), 0);
    }
    void setPageRow(unsigned pageRowOfBandRow0)
    {
        dev.NBand = 1;
        dev.BandDepth = static_cast<WORD>(pageRowOfBandRow0);
    }

    // Error of ink k at output column j in the row of the given slot parity.
    short& slot(int k, long j, int parity) { return err[k][2 * j + 4 + parity]; }
    // Dot code of ink k at output column j of output line `line` of the last call.
    unsigned code(int line, int k, long j) const
    {
        const MemberInfo& m = mi();
        const std::uint8_t byte = cmyk[line * m.lineBytes + k * m.planeBytes() + j * m.bits / 8];
        const int perByte = 8 / m.bits;
        const int shift = 8 - m.bits * (static_cast<int>(j % perByte) + 1);
        return (byte >> shift) & ((1u << m.bits) - 1);
    }
    std::uint8_t planeByte(int line, int k, long b) const
    {
        return cmyk[line * mi().lineBytes + k * mi().planeBytes() + b];
    }

    _DEVDATA dev{};
    _SURFOBJ so{};
    std::array<std::vector<short>, 4> err;
    std::vector<std::uint8_t> cmyk, adj, calb, band;

private:
    int nextLevel()
    {
        if (level_ < 0) throw std::runtime_error("rig: more than 255 grey levels");
        return level_--;
    }

    Member member_;
    Mode mode_;
    std::map<short, int> greyOf_;
    std::map<std::array<short, 4>, int> colourOf_;
    int level_ = 254;
    int colourCount_ = 0;
    int width_, rows_;
    int bpp_;
};

inline void Rig::setInks(int x, int row, colourstub::Inks inks)
{
    const auto key = std::array<short, 4>{inks.c, inks.m, inks.y, inks.k};
    if (mode_ == Mode::Grey) {
        // Grey value g prints black through the grey curve: give every black value a grey level of its own.
        int g = 255;
        if (inks.k != 0) {
            auto it = greyOf_.find(inks.k);
            if (it == greyOf_.end()) {
                it = greyOf_.emplace(inks.k, nextLevel()).first;
                setGreyCurve(it->second, static_cast<std::uint16_t>(inks.k));
            }
            g = it->second;
        }
        setGrey(x, row, static_cast<std::uint8_t>(g));
        return;
    }
    if (key == std::array<short, 4>{0, 0, 0, 0}) {
        if (mode_ == Mode::Composite)
            setGrey(x, row, 255);
        else
            setRgb(x, row, 255, 255, 255);
        return;
    }
    auto it = colourOf_.find(key);
    if (it == colourOf_.end()) {
        const int n = mode_ == Mode::Composite ? nextLevel() : ++colourCount_;
        it = colourOf_.emplace(key, n).first;
    }
    const int n = it->second;
    if (mode_ == Mode::Composite) {
        colourstub::set(static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n), inks);
        setGrey(x, row, static_cast<std::uint8_t>(n));
    } else {
        const auto r = static_cast<std::uint8_t>(n >> 16), g = static_cast<std::uint8_t>(n >> 8),
                   b = static_cast<std::uint8_t>(n);
        colourstub::set(r, g, b, inks);
        setRgb(x, row, r, g, b);
    }
}

// Threshold-matrix probes: a page row whose entry at `col` satisfies `pred`, or -1.
template <class Pred>
int findRow(int col, Pred pred)
{
    for (int r = 0; r < 128; ++r)
        if (pred(r)) return r;
    (void)col;
    return -1;
}
// A cell (page row, threshold column) with the given entry whose column satisfies `colOk`.
template <class ColOk>
std::pair<int, int> findCell(int entry, ColOk colOk)
{
    for (int c = 0; c < 128; ++c)
        for (int r = 0; r < 128; ++r)
            if (THRE_BN[r][c] == entry && colOk(c)) return {r, c};
    return {-1, -1};
}
inline int rowWithEntry(int col, int entry)
{
    return findRow(col, [&](int r) { return THRE_BN[r][col & 127] == entry; });
}

// Error left by an ink value of 0 that starts from v, with the member's step.
inline short relaxed(int v, int noise, int step)
{
    if (v > noise) return static_cast<short>(v - step);
    return static_cast<short>(std::min(v + step, -2));
}

}  // namespace difftest
