// testpage OUT.png [WIDTH HEIGHT]
//
// Writes a colour test page (default 1200 x 1600 pixels, portrait): a frame, primary and secondary colour patches,
// a grey ramp, hue and saturation sweeps, fine lines at several pitches and a checkerboard, on white.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Rows run from the top down, three bytes a pixel with no padding between rows, and start out
// white. writePNG depends on this layout.
struct Canvas {
    int w, h;
    std::vector<uint8_t> rgb;
    Canvas(int width, int height) : w(width), h(height), rgb(static_cast<size_t>(width) * height * 3, 255) {}
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        // Pixels outside the canvas are dropped, so draw may run past the edges on odd page shapes
        // without checking.
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    // x1 and y1 are exclusive: x to x + 1 is one pixel wide, and a rectangle whose end is not past
    // its start draws nothing.
    void rect(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, r, g, b);
    }
};

// Hue in [0, 1) at full saturation and value, then mixed toward white by (1 - sat).
void hue(double hh, double sat, uint8_t* out) {
    const double h6 = hh * 6.0;
    // Picks one of six sectors, f being the place within it. Hue 0.5 gives sector 3 with f = 0,
    // which is cyan; the remainder brings a hue of 1.0 back to red.
    const int i = static_cast<int>(h6) % 6;
    const double f = h6 - std::floor(h6);
    double r = 0, g = 0, b = 0;
    switch (i) {
    case 0: r = 1; g = f; break;
    case 1: r = 1 - f; g = 1; break;
    case 2: g = 1; b = f; break;
    case 3: g = 1 - f; b = 1; break;
    case 4: r = f; b = 1; break;
    default: r = 1; b = 1 - f; break;
    }
    const double c[3] = {r, g, b};
    // Red at saturation 0.5 becomes 255, 128, 128; at saturation 0 every hue is white.
    for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(std::lround(255 * (1 - sat + sat * c[k])));
}

// Stacks the bands from the top down, y being the top of the next one. Sizes are fractions of the
// page: at 1200 x 1600 the margin is 30, the bands span x 60 to 1140 and the patches start at y
// 60.
void draw(Canvas& c) {
    const int w = c.w, h = c.h;
    const int m = w / 40;  // margin
    // Frame.
    for (int t = 0; t < std::max(2, w / 300); ++t) {
        // Each t draws one ring further inward, so the frame thickens toward the centre: 4 pixels
        // at width 1200.
        for (int x = m; x < w - m; ++x) c.set(x, m + t, 0, 0, 0), c.set(x, h - m - 1 - t, 0, 0, 0);
        for (int y = m; y < h - m; ++y) c.set(m + t, y, 0, 0, 0), c.set(w - m - 1 - t, y, 0, 0, 0);
    }
    const int x0 = 2 * m, x1 = w - 2 * m, span = x1 - x0;
    int y = 2 * m;
    // Primary and secondary patches: C, M, Y, K, R, G, B.
    const uint8_t patches[7][3] = {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0},
                                   {255, 0, 0},   {0, 255, 0},   {0, 0, 255}};
    const int ph = h / 10;
    // Multiplying before dividing spreads the rounding remainder over the patches. The 2 pixels
    // taken off each side leave 4 white ones between neighbours: at width 1200 the first patch
    // ends before x 212 and the second starts at 216.
    for (int i = 0; i < 7; ++i)
        c.rect(x0 + span * i / 7 + 2, y, x0 + span * (i + 1) / 7 - 2, y + ph, patches[i][0], patches[i][1],
               patches[i][2]);
    y += ph + m;
    // Grey ramp, continuous, then in 11 steps.
    const int rh = h / 20;
    for (int x = x0; x < x1; ++x) {
        // Dividing by span - 1 makes the last column exactly 0, as the first is exactly 255.
        const uint8_t v = static_cast<uint8_t>(255 - 255 * (x - x0) / std::max(1, span - 1));
        c.rect(x, y, x + 1, y + rh, v, v, v);
    }
    y += rh;
    for (int i = 0; i < 11; ++i) {
        // Eleven steps have ten intervals: 255, 230, 204 and so on down to 0. Unlike the patches,
        // they touch.
        const uint8_t v = static_cast<uint8_t>(255 - 255 * i / 10);
        c.rect(x0 + span * i / 11, y, x0 + span * (i + 1) / 11, y + rh, v, v, v);
    }
    y += rh + m;
    // Hue sweep, saturation running down.
    const int hh = h / 5;
    for (int yy = 0; yy < hh; ++yy)
        for (int x = x0; x < x1; ++x) {
            uint8_t p[3];
            // The hue stays below 1, so red is not repeated at the right edge. Saturation is 1 in
            // the top row and still 1 / hh in the last, just short of white.
            hue(double(x - x0) / span, 1.0 - double(yy) / hh, p);
            c.set(x, y + yy, p[0], p[1], p[2]);
        }
    y += hh + m;
    // Fine lines: vertical and horizontal at pitches 2, 3, 4 and 6 pixels.
    const int lh = h / 10;
    const int pitches[4] = {2, 3, 4, 6};
    for (int i = 0; i < 4; ++i) {
        // The band has eight slots: vertical lines in the first four, the same pitches as
        // horizontal lines in the last four. Each slot ends 4 pixels early as a gap.
        const int a = x0 + span * i / 8, b = x0 + span * (i + 1) / 8 - 4;
        for (int x = a; x < b; x += pitches[i]) c.rect(x, y, x + 1, y + lh, 0, 0, 0);
        const int a2 = x0 + span * (i + 4) / 8, b2 = x0 + span * (i + 5) / 8 - 4;
        for (int yy = y; yy < y + lh; yy += pitches[i]) c.rect(a2, yy, b2, yy + 1, 0, 0, 0);
    }
    y += lh + m;
    // Checkerboard of cyan and red, and a diagonal.
    const int ch = std::min(h - 2 * m - y, h / 6);
    const int cell = std::max(4, w / 60);
    for (int yy = 0; yy < ch; ++yy)
        for (int x = x0; x < x1; ++x) {
            // Cells are counted from the band's own corner, so the top left one is red; stepping
            // one cell across or down flips the parity.
            const bool odd = ((x - x0) / cell + yy / cell) % 2;
            if (odd) c.set(x, y + yy, 0, 255, 255);
            else c.set(x, y + yy, 255, 0, 0);
        }
    // One pixel per row: where the band is wider than high, x jumps several pixels a row and the
    // diagonal is dotted.
    for (int t = 0; t < ch; ++t) c.set(x0 + t * span / std::max(1, ch), y + t, 0, 0, 0);
}

bool writePNG(const char* path, const Canvas& c) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(c.w);
    img.height = static_cast<png_uint_32>(c.h);
    img.format = PNG_FORMAT_RGB;
    // The first 0 turns off conversion to 8 bits, as the samples already are; the second is the
    // row stride, 0 meaning tightly packed rows.
    if (!png_image_write_to_file(&img, path, 0, c.rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "testpage: %s: %s\n", path, img.message);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Width and height come together or not at all. Bad arguments exit with 2, a failed write with
    // 1.
    if (argc != 2 && argc != 4) {
        std::fputs("usage: testpage OUT.png [WIDTH HEIGHT]\n", stderr);
        return 2;
    }
    int w = 1200, h = 1600;
    if (argc == 4) {
        w = std::atoi(argv[2]);
        h = std::atoi(argv[3]);
        // atoi gives 0 for text that is no number, which the lower bound refuses. The upper bound
        // holds the pixel buffer to 1.2 GB and keeps draw's int products in range.
        if (w < 64 || h < 64 || w > 20000 || h > 20000) {
            std::fputs("testpage: WIDTH and HEIGHT must be 64 to 20000\n", stderr);
            return 2;
        }
    }
    Canvas c(w, h);
    draw(c);
    return writePNG(argv[1], c) ? 0 : 1;
}
