// Builds QNL print streams byte by byte from the command descriptions, for the QNL reader's tests: a job at 600 x 300
// dpi in colour, pages of two-head passes whose records carry a dot or are blank by the page line they land on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sdtest {

struct QnlStream {
    std::vector<uint8_t> b;
    int64_t fed = 0;  // paper fed on the current page, 1/1200 inch

    QnlStream& bytes(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    // Filler, header escape, initialise, header escape, then the mode commands: resolution (h, v), colour mode,
    // word-run records, both directions, thickness and medium 0, every nozzle.
    QnlStream& job(uint8_t h = 2, uint8_t v = 1, uint8_t colour = 0x10) {
        b.insert(b.end(), 2000, 0);
        bytes({0x1B, 0x7C, 0x01, 0x00, 0x04, 0x1B, 0x40, 0x1B, 0x7C, 0x01, 0x00, 0x04});
        return bytes({0x52, h, v, 0x49, colour, 0x4D, 0x06, 0x44, 0x00, 0x4E, 0x04, 0x00, 0x4E, 0x05, 0x00, 0x50,
                      0x80, 0x00, 0x4A});
    }
    // Page start, A4, the two origins.
    QnlStream& page() {
        fed = 0;
        return bytes({0x00, 0x54, 0x01, 0x73, 0x01, 0x59, 0x00, 0x00, 0x58, 0x00, 0x00});
    }
    // Feed commands for `amount` (several when it exceeds one command's 16 bits).
    QnlStream& feed(int64_t amount) {
        fed += amount;
        while (amount > 0) {
            const auto step = static_cast<uint16_t>(amount > 0xFFFF ? 0xFFFF : amount);
            bytes({0x46, static_cast<uint8_t>(step & 0xFF), static_cast<uint8_t>(step >> 8)});
            amount -= step;
        }
        return *this;
    }
    // A feed of `step`, then a two-head pass: for each nozzle n, cyan and magenta on the first head's line
    // fed + 16n - 1200, black and yellow on the second head's line fed + 16n - 1192. A record carries one dot when its
    // line lies within [ink_from, ink_to], else it is blank.
    QnlStream& pass(int64_t step, int64_t ink_from, int64_t ink_to) {
        feed(step);
        bytes({0x69, 0xB1});
        for (int n = 0; n < 75; ++n)
            for (const int64_t line : {fed + 16 * n - 1200, fed + 16 * n - 1192})
                for (int r = 0; r < 2; ++r) {
                    if (line >= ink_from && line <= ink_to)
                        bytes({'G', 0x02, 0x80, 0x80, 0x00});  // a raw row of two bytes, its first dot set
                    else
                        bytes({'Z'});
                }
        return *this;
    }
    // `count` passes a quarter head apart (300/1200 inch), the way the 300-dpi interlace steps: four passes print
    // the four lines between two nozzles.
    QnlStream& passes(int count, int64_t ink_from, int64_t ink_to) {
        for (int i = 0; i < count; ++i) pass(300, ink_from, ink_to);
        return *this;
    }
    QnlStream& form_feed() { return bytes({0x0C}); }
    QnlStream& reset() { return bytes({0x1B, 0x40}); }
};

}  // namespace sdtest
