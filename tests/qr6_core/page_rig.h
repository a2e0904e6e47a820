// Drives the pass builder the way the band driver does (strips of a band, flushes at a blank band and at the page
// end) with self-numbered plane rows, and reads the stream back with the independent decoder.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "interlace.h"
#include "Halftone.h"
#include "print_qr6.h"
#include "rig.h"

namespace qr6test {

// The bytes of output row R of plane p: its number and plane up front, then a pattern; never blank.
inline Bytes numberedRow(int R, int p, std::size_t L) {
    Bytes b(L);
    // The low bit is forced on, so no byte is zero and even a row too short for the number below
    // has ink throughout.
    for (std::size_t i = 0; i < L; ++i) b[i] = static_cast<std::uint8_t>((R * 7 + static_cast<int>(i) * 3 + p * 11) | 1);
    // Row number and plane take three bytes. The second-plane numbers, R + 40000, still fit the 16
    // bits as long as R stays below 25536.
    if (L >= 4) {
        b[0] = static_cast<std::uint8_t>(R);
        b[1] = static_cast<std::uint8_t>(R >> 8);
        b[2] = static_cast<std::uint8_t>(p + 1);
    }
    return b;
}

// Every dot doubled across, as the 150-dpi step sends its rows.
inline Bytes doubledDots(const Bytes& row) {
    Bytes out(row.size() * 2);
    for (std::size_t i = 0; i < row.size(); ++i) {
        unsigned v = 0;
        // A set bit times 3 becomes the pair 11, so 0xA0 turns into 0xCC 0x00.
        for (int bit = 7; bit >= 0; --bit) v = (v << 2) | (((row[i] >> bit) & 1u) * 3u);
        out[2 * i] = static_cast<std::uint8_t>(v >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(v);
    }
    return out;
}

struct PageShape {
    int bands = 1;
    int lastRows = 512;                    // rows of the last band
    // Takes the band index; a band it refuses is never filled or filed.
    std::function<bool(int)> inked = [](int) { return true; };
};

class PageRig {
public:
    PageRig(BYTE mode, short colour, LONG cx) : rig_(mode, colour, cx) {}

    Rig& rig() { return rig_; }
    _DEVDATA* dev() { return rig_.dev(); }
    int nibble() const { return mode() & 0x0F; }
    BYTE mode() const { return const_cast<Rig&>(rig_).dev()->dm.dmPrivate.epInterlace; }
    // Source rows per strip. At nibble 6 each gives two output rows, so a strip files 8 there and
    // 16 elsewhere.
    int stripRows() const { return nibble() == 6 ? 4 : 16; }
    int outPerSource() const { return nibble() == 6 ? 2 : 1; }
    bool colour() { return dev()->dm.dmPublic.dmColor == 2; }
    bool twoPlanes() const { return (mode() & 0x20) != 0; }
    std::size_t L() { return Qr6RowBytes(mode(), rig_.pso()->sizlBitmap.cx); }
    // Bytes from one plane row to the next in the CMYK buffers; L() must not exceed it, or rows
    // would overlap.
    int P() const { return nibble() == 6 ? 1200 : 600; }

    // Output rows filed, by page output row: the band sequence start's deficit (1/1200 inch) of its feed.
    std::map<int, int> filed;

    // Resets the device's page state but not filed, so rows of an earlier call would still be
    // expected by the check.
    void Print(const PageShape& s) {
        _DEVDATA* d = dev();
        d->eptermFlag = 0;
        d->epheadPosition = 0;
        d->pickRasNum = 0;
        d->epIntPtr = 0;
        d->epChgIntlace = 0;
        d->firstF = 1;
        for (int k = 0; k < GetBuffnum(mode()); ++k) clearBuf(d, k);
        d->numBands = static_cast<WORD>(s.bands);
        // Height of a source row in 1/1200 inch. Feeds count in 1/400 inch, three of these, so a
        // band top that is no multiple of 3 leaves a remainder.
        const int f = nibble() == 1 ? 8 : nibble() <= 3 ? 4 : 2;
        int deficit = 0;
        for (int b = 0; b < s.bands; ++b) {
            d->NBand = static_cast<WORD>(b);
            d->LastBandSz = static_cast<WORD>(s.lastRows);
            const bool last = b == s.bands - 1;
            const int n = last ? s.lastRows : 512;
            if (s.inked(b)) {
                for (int start = 0; start < n; start += stripRows()) {
                    // Only a sequence start feeds to an absolute position; the strips and bands
                    // that follow on inherit its error. Band 1 at 300 dpi: 512 x 4 = 2048,
                    // remainder 2.
                    if (d->firstF == 1) deficit = (b * 512 * f) % 3;
                    const int m = std::min(stripRows(), n - start);
                    fill(b, start, m);
                    for (int y = 0; y < m * outPerSource(); ++y)
                        filed[(b * 512 + start) * outPerSource() + y] = deficit;
                    makeSendData(d, m, rig_.pso(), 1);
                    d->firstF = 0;
                    // Marks passes as open, so that the next blank band flushes them.
                    d->eptermFlag = 1;
                }
                if (last) {
                    // firstF 2 with no rows asks for a flush; epChgIntlace set beside it selects
                    // the end-of-page form, which may shorten the feeds.
                    d->firstF = 2;
                    d->epChgIntlace = 1;
                    makeSendData(d, 0, rig_.pso(), 1);
                    d->epChgIntlace = 0;
                    d->eptermFlag = 0;
                    d->firstF = 1;
                }
            } else if (d->eptermFlag) {
                // Only the first blank band after ink gets here, since eptermFlag is cleared
                // below. firstF returns to 1 so that the next inked band feeds to its own top.
                d->firstF = 2;
                makeSendData(d, 0, rig_.pso(), 1);
                d->firstF = 1;
                d->eptermFlag = 0;
            }
        }
    }

    // The job's bytes wrapped as a whole QR6 job (header, one page, form feed, reset) for the decoder.
    Bytes Job() {
        const Bytes body = rig_.Finish();
        Bytes j(500, 0);
        const BYTE mode = dev()->dm.dmPrivate.epInterlace;
        const int n = mode & 0x0F;
        // Resolution codes across and down. They differ only at nibble 1, whose dots are doubled
        // across to 1/300 inch while its rows stay 1/150 inch apart.
        const std::uint8_t r[2] = {static_cast<std::uint8_t>(n == 1 ? 1 : n <= 3 ? 1 : n <= 5 ? 2 : 3),
                                   static_cast<std::uint8_t>(n == 1 ? 0 : n <= 3 ? 1 : n <= 5 ? 2 : 3)};
        const std::uint8_t op = (mode & 0x20) ? (colour() ? 0x31 : 0x30) : (colour() ? 0x10 : 0x00);
        const Bytes head = {0x1B, 0x7C, 1, 0, 3, 0x1B, 0x40, 0x1B, 0x7C, 1, 0, 3, 'R', r[0], r[1], 'I', op,
                            'M', 5, 0x00, 'T', 1, 's', 1, 'Y', 0, 0, 'X', 0, 0};
        j.insert(j.end(), head.begin(), head.end());
        j.insert(j.end(), body.begin(), body.end());
        j.push_back(0x0C);
        j.push_back(0x1B);
        j.push_back(0x40);
        return j;
    }

    // Decodes the job and checks that every filed row landed exactly once on its own line, and nothing else
    // landed anywhere.
    void CheckEveryRowOnce() {
        const Bytes bytes = Job();
        streamdump::qr6::Job job;
        std::string why;
        ASSERT_TRUE(streamdump::qr6::decode_qr6(bytes, job, &why)) << why;
        ASSERT_EQ(job.pages.size(), 1u);
        const auto& page = job.pages[0];
        const int pitch = streamdump::qr6::line_pitch(page.resolution[1]);
        ASSERT_FALSE(filed.empty());
        // The lowest printed line is taken as row 0, so this check suits only pages whose first
        // band is inked.
        ASSERT_EQ(filed.begin()->first, 0) << "the first band anchors the page";
        ASSERT_TRUE(page.lines.count(0) || !page.lines.empty());
        const std::int64_t origin = page.lines.begin()->first;  // where row 0 printed
        std::set<std::int64_t> expected;
        const std::size_t L = this->L();
        for (auto [R, deficit] : filed) {
            // With a pitch of 4 and a deficit of 2, row 512 is expected at origin + 2046, not
            // 2048.
            const std::int64_t line = origin + static_cast<std::int64_t>(R) * pitch - deficit;
            expected.insert(line);
            auto it = page.lines.find(line);
            ASSERT_NE(it, page.lines.end()) << "row " << R << " missing";
            const int planes[4] = {0, 1, 2, 3};
            for (int p : planes) {
                // Mono jobs print from plane 3 alone, though fill() puts ink in all four; a write
                // to another plane is an error.
                if (!colour() && p != 3) {
                    EXPECT_EQ(it->second.writes[p], 0);
                    continue;
                }
                ASSERT_EQ(it->second.writes[p], 1) << "row " << R << " plane " << p;
                Bytes want = numberedRow(R, p, L);
                if (nibble() == 1) want = doubledDots(want);
                EXPECT_EQ(it->second.bits1[p], want) << "row " << R << " plane " << p;
                if (twoPlanes()) {
                    Bytes want2 = numberedRow(R + 40000, p, L);
                    if (nibble() == 1) want2 = doubledDots(want2);
                    EXPECT_EQ(it->second.bits2[p], want2) << "row " << R << " plane " << p;
                }
            }
        }
        for (const auto& [line, l] : page.lines) EXPECT_TRUE(expected.count(line)) << "stray line " << line;
        // Reached only when no ASSERT has returned early; until then page_ stays as it was.
        page_ = page;
    }

    streamdump::qr6::Page page_;

private:
    Rig rig_;

    void fill(int band, int start, int m) {
        _DEVDATA* d = dev();
        // Clearing first keeps the previous strip's rows from passing for ink after a short strip.
        std::memset(d->CMYKbuffer, 0, QR6_CMYKBUF_SIZE);
        std::memset(d->CMYKbuffer1, 0, QR6_CMYKBUF_SIZE);
        const std::size_t L = this->L();
        for (int y = 0; y < m * outPerSource(); ++y) {
            const int R = (band * 512 + start) * outPerSource() + y;
            for (int p = 0; p < 4; ++p) {
                const Bytes row = numberedRow(R, p, L);
                // Each row holds its four planes one after another: row 1, plane 2 at 600 bytes a
                // plane starts at (4 + 2) x 600 = 3600.
                std::memcpy(d->CMYKbuffer + (y * 4 + p) * P(), row.data(), L);
                // The offset of 40000 gives the second plane its own numbers, so swapped planes
                // fail the comparison.
                const Bytes row2 = numberedRow(R + 40000, p, L);
                std::memcpy(d->CMYKbuffer1 + (y * 4 + p) * P(), row2.data(), L);
            }
        }
    }
};

}  // namespace qr6test
