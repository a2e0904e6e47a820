// CMYK-on-white preview of a rebuilt print page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "print_decode.h"

namespace streamdump::print {

struct Preview {
    std::size_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3
};

// One pixel per dot (scale 1), or the mean ink cover of each scale x scale block of dots. keep_aspect: where the
// page's horizontal and vertical resolutions differ, the preview keeps the page's proportions: a pixel spans `scale`
// dots of the finer direction and as many of the coarser one as cover the same length (coarser dots repeated where
// that is less than one). Multi-level dots count by their drop size (level / 3). rows: page rows to render; 0
// renders down to the last dot.
Preview render_preview(const Page& page, int scale = 1, std::size_t rows = 0, bool keep_aspect = false);

// The bytes render_preview takes for the same arguments, found without rendering: what a reader asks of its budget
// before it renders.
std::size_t preview_bytes(const Page& page, int scale = 1, std::size_t rows = 0, bool keep_aspect = false);

bool write_png(const Preview& img, const std::string& path, std::string* why = nullptr);

// How a preview keeps the page's proportions (render_preview's keep_aspect): at every scale, or only at the scales
// above 1 (the QNL reader's previews: one pixel per dot at scale 1, whatever the page's resolutions).
enum class Proportions { kKept, kKeptAboveOne };

// Renders the page (down to its last dot) and writes it as a PNG file, with the preview's bytes taken from `budget`
// for as long as it lives. scale: the one given with --scale, or 0 for the smallest that fits what the budget has
// left (take_preview in stream_limits.h), which *note then names when it is not 1 (else *note is empty). False with
// the reason when the budget cannot pay for the preview or the file cannot be written.
bool write_preview(const Page& page, int scale, Proportions proportions, Budget& budget, const std::string& path,
                   std::string* why, std::string* note = nullptr);

}  // namespace streamdump::print
