// One job per QR6 print mode, the same for the end-to-end test (pmhost and the bundle, read back by the stream
// decoder) and the golden digests (the same job in process): two pages, a chart and a photographic picture, on a
// small sheet of no listed paper, drawn one pixel per dot.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "job_rig.h"
#include "test_image.h"

namespace qr6test {

struct ModeJob {
    std::string name;
    std::vector<SettingValue> settings;
    int sheetW, sheetH;  // points
    bool mirror;         // the mirroring medium: every row printed right to left
};
inline void PrintTo(const ModeJob& m, std::ostream* os) { *os << m.name; }

// Pmhost's keys: Quality 12 (150 dpi), 8 (300), 13 (600), 15 (the finest step); ColorMode 2 mono; Document 2
// ordered dither, 1 error diffusion, 3 the halftone key's choice (HalfTone 2 dither, else diffusion); MediaType 5
// and 6 the media with their own pass layouts, 6 mirrored.
inline std::vector<ModeJob> ModeJobs() {
    auto job = [](std::string name, int quality, int doc, bool mono = false, int media = 1, int halfTone = 0) {
        std::vector<SettingValue> s{{"Quality", quality}, {"Document", doc}, {"ColorMode", mono ? 2 : 3}};
        if (media != 1) s.push_back({"MediaType", media});
        if (halfTone) s.push_back({"HalfTone", halfTone});
        // The page is 108 x 108 points: 225, 450 or 900 dots a side, not a multiple of the 16-dot groups, and two
        // bands at 600 dpi, the second short of a whole strip.
        return ModeJob{std::move(name), std::move(s), 144, 132, media == 6};
    };
    return {
        // Ordered dither: every mode byte below the finest step, colour and mono.
        job("dither_150_colour", 12, 2),                        // 0x01
        job("dither_150_mono", 12, 2, true),                    // 0x11
        job("dither_300_colour", 8, 2),                         // 0x02
        job("dither_300_mono", 8, 2, true),                     // 0x12
        job("dither_300_media5", 8, 2, false, 5),               // 0x03
        job("dither_300_mono_media5", 8, 2, true, 5),           // 0x13
        job("dither_600_colour", 13, 2),                        // 0x04
        job("dither_600_mono", 13, 2, true),                    // 0x14
        job("dither_600_mirror", 13, 2, false, 6),              // 0x05
        job("dither_600_mono_mirror", 13, 2, true, 6),          // 0x15
        job("dither_custom_300", 8, 3, false, 1, 2),            // 0x02 by the halftone key
        // The finest step has no ordered dither: it diffuses with the single-drop routine of doubled rows.
        job("dither_fine_colour", 15, 2),                       // 0x06
        job("dither_fine_mono", 15, 2, true),                   // 0x16
        // Error diffusion: single drop at 150 dpi and the finest step, three drops at 300 dpi, two at 600 dpi.
        job("diffusion_150_colour", 12, 1),                     // 0x01 S
        job("diffusion_150_mono", 12, 1, true),                 // 0x11 S
        job("diffusion_300_colour", 8, 1),                      // 0x22 M3
        job("diffusion_300_mono", 8, 1, true),                  // 0x32 M3
        job("diffusion_300_media5", 8, 1, false, 5),            // 0x23 M3
        job("diffusion_600_colour", 13, 1),                     // 0x24 M2
        job("diffusion_600_mono", 13, 1, true),                 // 0x34 M2
        job("diffusion_600_mirror", 13, 1, false, 6),           // 0x25 M2
        job("diffusion_600_mono_mirror", 13, 1, true, 6),       // 0x35 M2
        job("diffusion_fine_colour", 15, 1),                    // 0x06 vh2
        job("diffusion_fine_mono", 15, 1, true),                // 0x16 vh2
        job("diffusion_custom_600", 13, 3, false, 1, 1),        // 0x24 by the halftone key
    };
}

// The chart: a white frame; across the top half solid patches of cyan, magenta, yellow, black, red, green and blue;
// across the bottom half a grey ramp from white (left) to black (right).
struct Chart {
    static constexpr uint32_t kPatches[7] = {0x0000FFFF, 0x00FF00FF, 0x00FFFF00, 0x00000000,
                                             0x00FF0000, 0x0000FF00, 0x000000FF};
    uint32_t w, h;
    uint32_t left() const { return w / 16; }
    uint32_t top() const { return h / 16; }
    uint32_t inner() const { return w - 2 * left(); }
    uint32_t operator()(uint32_t x, uint32_t y) const {
        if (x < left() || x >= w - left() || y < top() || y >= h - top()) return 0x00FFFFFF;
        const uint32_t u = x - left();
        if (y < h / 2) return kPatches[std::min<uint32_t>(6, u * 7 / inner())];
        const uint32_t g = 255 - u * 255 / (inner() - 1);
        return g << 16 | g << 8 | g;
    }
};

// The second page: the photographic test picture, shifted so that no page starts like another.
inline uint32_t PhotoPage(uint32_t x, uint32_t y, uint32_t w) {
    return qnmtest::PhotoPixel(static_cast<int>(x) + 37, static_cast<int>(y) + 101, static_cast<int>(w));
}

// Runs a mode job in process; the rig keeps what pass building was handed.
inline Bytes RunModeJob(JobRig& rig) {
    const uint32_t w = rig.width();
    rig.Page(Chart{w, rig.height()});
    rig.Page([w](uint32_t x, uint32_t y) { return PhotoPage(x, y, w); });
    return rig.End();
}

}  // namespace qr6test
