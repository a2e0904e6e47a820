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

// Renders the page (down to its last dot) and writes it as a PNG file, with the preview's bytes taken from `budget`
// for as long as it lives. False with the reason when the budget cannot pay for it or the file cannot be written.
bool write_preview(const Page& page, int scale, bool keep_aspect, Budget& budget, const std::string& path,
                   std::string* why);

}  // namespace streamdump::print
