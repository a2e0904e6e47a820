// Reads the pass part of a print stream and rebuilds the page's planes from the feeds and the head geometry,
// independently of the pass builder:
//   "F" lo hi  paper feed in 1/1200 inch;  "I" n and "J" m  colour mode and media sub-command;
//   "i" B1     a pass: a fixed number of slots of raster records ('Z', or 'G' L data with bit 15 of L for raw);
// geometry: upper-head nozzle m prints line F + 16m - 1200, lower-head nozzle m line F + 16m - 1192, with F the
// feed accumulated up to the pass and m = slot nozzle + first nozzle of the "P" command. Colour slots 2n (upper:
// C, M) and 2n+1 (lower: K, Y); plain-mono slot n (lower: K); K-only draft slot j (K, then a blank) on line
// F + 8j - 1200.
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pass_rig.h"
#include "wordrun_decoder.h"

namespace qnmtest {

enum class Layout { Colour, Mono, KOnly };

struct Decoded {
    std::string error;             // empty when the stream parsed and every record landed on the page
    std::vector<WORD> feeds;
    std::vector<BYTE> colourModes;  // operands of "I"
    std::vector<BYTE> mediaSubs;    // operands of "J"
    int passes = 0;
    long totalFeed = 0;
    // hits[plane][row]: data records that landed on the row.
    std::map<int, std::vector<Bytes>> hits[4];
};

inline Decoded DecodePasses(const Bytes& s, Layout layout, int useNzlMax, int pitch, int rows, int width) {
    Decoded d;
    const int first = 75 - useNzlMax;
    const int slots = layout == Layout::Mono ? useNzlMax : 2 * useNzlMax;
    const int perSlot = layout == Layout::Mono ? 1 : 2;
    std::size_t i = 0;
    auto fail = [&](const std::string& why) {
        std::ostringstream o;
        o << why << " at byte " << i;
        d.error = o.str();
        return d;
    };
    auto place = [&](int plane, long line, Bytes row) -> bool {
        if (line < 0 || line % pitch != 0 || line / pitch >= rows) return false;
        d.hits[plane][static_cast<int>(line / pitch)].push_back(std::move(row));
        return true;
    };
    while (i < s.size()) {
        const std::uint8_t c = s[i++];
        if (c == 'F') {
            if (s.size() - i < 2) return fail("short feed");
            const WORD f = static_cast<WORD>(s[i] | (s[i + 1] << 8));
            i += 2;
            d.feeds.push_back(f);
            d.totalFeed += f;
        } else if (c == 'I' || c == 'J') {
            if (i >= s.size()) return fail("short command");
            (c == 'I' ? d.colourModes : d.mediaSubs).push_back(s[i++]);
        } else if (c == 'i') {
            if (i >= s.size() || s[i++] != 0xB1) return fail("bad pass header");
            ++d.passes;
            for (int slot = 0; slot < slots; ++slot) {
                for (int rec = 0; rec < perSlot; ++rec) {
                    if (i >= s.size()) return fail("pass cut short");
                    const std::uint8_t t = s[i++];
                    if (t == 'Z') continue;
                    if (t != 'G' || s.size() - i < 2) return fail("bad record");
                    const unsigned L = s[i] | (s[i + 1] << 8);
                    i += 2;
                    const std::size_t n = L & 0x7FFF;
                    if (s.size() - i < n) return fail("record cut short");
                    std::optional<Bytes> row;
                    if (L & 0x8000)
                        row = Bytes(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(i + n));
                    else
                        row = DecodeWordRun({s.data() + i, n});
                    i += n;
                    if (!row || static_cast<int>(row->size()) != width) return fail("record not one row long");
                    long line;
                    int plane;
                    if (layout == Layout::KOnly) {
                        if (rec != 0) return fail("data in the blank half of a K-only slot");
                        line = d.totalFeed + 8L * slot - 1200;
                        plane = 3;
                    } else if (layout == Layout::Mono) {
                        line = d.totalFeed + 16L * (slot + first) - 1192;
                        plane = 3;
                    } else {
                        const int n2 = slot / 2;
                        const bool upper = slot % 2 == 0;
                        line = d.totalFeed + 16L * (n2 + first) - (upper ? 1200 : 1192);
                        plane = upper ? (rec == 0 ? 0 : 1) : (rec == 0 ? 3 : 2);
                    }
                    if (!place(plane, line, std::move(*row))) return fail("data record off the page");
                }
            }
        } else {
            return fail("unknown command");
        }
    }
    return d;
}

// Every non-blank row of the planes the layout prints arrives exactly once with its data; blank rows get none.
inline std::string CheckRebuilt(const Decoded& d, const Page& page, Layout layout) {
    if (!d.error.empty()) return d.error;
    for (int p = 0; p < 4; ++p) {
        const bool printed = layout == Layout::Colour || p == 3;
        for (int r = 0; r < page.rows; ++r) {
            const Bytes& want = page.row(p, r);
            const bool blank = !printed || std::all_of(want.begin(), want.end(), [](std::uint8_t b) { return b == 0; });
            auto it = d.hits[p].find(r);
            const std::size_t got = it == d.hits[p].end() ? 0 : it->second.size();
            std::ostringstream o;
            o << "plane " << p << " row " << r << ": ";
            if (blank && got != 0) return o.str() + "data for a blank row";
            if (!blank && got != 1) return o.str() + std::to_string(got) + " data records";
            if (!blank && it->second[0] != want) return o.str() + "data differs";
        }
    }
    return {};
}

}  // namespace qnmtest
