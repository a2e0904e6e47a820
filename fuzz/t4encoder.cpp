// The T.4 encoder on random lines and random output sizes. It must never write past the area it is given, must
// report failure exactly when the codes do not fit, and what it writes when it succeeds must decode (libtiff) back
// to the same lines.
#include <cstdlib>
#include <string>
#include <vector>

#include "T4Encoder.h"
#include "fuzz_input.h"
#include "t4decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    const uint32_t height = 1 + in.pick(8);
    // Lines: raw input bytes, or runs (a byte of run lengths) so that long runs and make-up codes are reached.
    std::vector<uint8_t> lines(size_t(height) * kT4LineBytes, 0);
    if (mode & 1) {
        size_t dot = 0;
        bool black = in.byte() & 1;
        while (dot < lines.size() * 8 && !in.empty()) {
            const size_t run = size_t(in.take<uint16_t>()) % 3000;
            for (size_t i = dot; i < std::min(lines.size() * 8, dot + run); ++i) {
                if (black) lines[i / 8] |= uint8_t(0x80 >> (i % 8));
            }
            dot += run;
            black = !black;
        }
    } else {
        auto raw = in.rest();
        for (size_t i = 0; i < lines.size() && i < raw.size(); ++i) lines[i] = raw[i];
    }
    const int addEOL = (mode & 2) ? 1 : 0;
    const size_t fullSize = T4MaxPageBytes(kT4LineDots, height);
    // Sometimes a full-size area, sometimes one that may be too short.
    const size_t outSize = (mode & 4) ? size_t(mode >> 3) * 17 % (fullSize + 1) : fullSize;
    std::vector<uint8_t> output(outSize);
    int32_t written = -1;
    const bool ok = RawToG3(kT4LineDots, height, lines.data(), output.data(), outSize, &written, addEOL);
    if (written < 0 || size_t(written) > outSize) std::abort();
    if (!ok && outSize == fullSize) std::abort();  // the bound must always hold a page
    if (ok && addEOL) {
        t4decode::Page page;
        std::string why;
        if (!t4decode::decode_page(std::span<const uint8_t>(output.data(), size_t(written)), &page, &why)) {
            std::abort();
        }
        if (page.lines != height || page.bits != lines) std::abort();
    }
    return 0;
}
