// Independent decoder of the QR6 print command stream.
//
// Written from the command language alone: the job header (NUL padding, 1B 7C 01 00 03, 1B 40, 1B 7C 01 00 03 and
// the mode commands), page headers (tray, paper, origin), paper feeds in 1/400 inch, passes (the runs of raster
// records that follow a feed: one record per ink in the order K, Y, C, M for a colour raster, one for a mono
// raster, each raster one nozzle position further down), raster records ('Z' blank; 'G' with a 16-bit length,
// word-run, PackBits or raw; two bit planes per record under the multi-level colour modes), form feeds and the
// closing reset. It rebuilds the ink rows of every page on the paper's lines: nozzle position j of a pass prints
// 8 x j/1200 inch below the head's first nozzle, and the head moves down the paper by every feed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream_limits.h"

struct StreamdumpOptions;

namespace streamdump::qr6 {

// Plane order of the rebuilt rows.
enum Plane : int { kCyan = 0, kMagenta = 1, kYellow = 2, kBlack = 3 };

// What landed on one line of the paper.
struct Line {
    std::array<std::vector<std::uint8_t>, 4> bits1;  // first bit plane of each ink (empty: no data record)
    std::array<std::vector<std::uint8_t>, 4> bits2;  // second bit plane (multi-level colour modes)
    std::array<int, 4> writes{};                     // data records that landed here, per ink
};

struct Pass {
    std::size_t offset = 0;  // stream offset of the pass's first record
    std::int64_t feed = 0;   // paper feed in 1/400 inch accumulated on the page before the pass
    int rasters = 0;
    int data_records = 0;
};

struct Page {
    int number = 0;
    std::size_t offset = 0;
    std::optional<std::uint8_t> tray;
    std::optional<std::uint8_t> paper_code;
    std::optional<std::uint16_t> paper_width_90;  // "s" FF w (1/90 inch)
    bool origin_y = false, origin_x = false;
    std::array<std::uint8_t, 2> resolution{};  // "R" in force: horizontal, vertical pitch codes
    std::uint8_t colour = 0;                   // "I" operand in force at the page's end
    int colour_commands = 0;                   // "I" commands inside the page
    std::vector<std::int64_t> feeds;           // every "F" amount, in order
    std::int64_t feed_total = 0;               // 1/400 inch
    std::vector<Pass> passes;
    std::size_t row_bytes = 0;  // bytes of one plane row (0: no data record)
    bool form_feed = false;
    // Rebuilt rows by paper line, in 1/1200 inch below the head's first nozzle at the page's start.
    std::map<std::int64_t, Line> lines;
};

struct Job {
    std::size_t padding = 0;  // NUL bytes before the header
    std::array<std::uint8_t, 2> resolution{};
    std::uint8_t colour = 0;
    std::optional<std::uint8_t> compression;  // "M"
    std::optional<std::uint8_t> direction;    // "D"
    std::optional<std::uint8_t> thickness;    // "N" 04
    std::optional<std::uint8_t> medium;       // "N" 05
    std::vector<Page> pages;
    bool reset_at_end = false;
    std::vector<std::string> listing;  // one line per command
};

// Line pitch in 1/1200 inch of the vertical pitch code of "R": 0 1/150, 1 1/300, 2 1/600, 3 1/1200 inch.
int line_pitch(std::uint8_t code);

// True when the bytes start like a QR6 job: NUL padding, then 1B 7C 01 00 03.
bool looks_like_qr6(std::span<const std::uint8_t> bytes);

// Parses and checks a whole job. False with the first fault in *why. What the job keeps comes out of `budget` when
// given, else out of a budget of the decoder's own (kBudgetBytes); a job that does not fit is a fault. A page may feed
// no more than kPageLimit1200. With `listing_out` the listing is written there as the stream is read instead of being
// kept in the job.
bool decode_qr6(std::span<const std::uint8_t> bytes, Job& job, std::string* why, Budget* budget = nullptr,
                std::FILE* listing_out = nullptr);

// The ink each drop code of a page's two-plane rows puts down, 255 for a full dot (index: the code, second-plane bit
// times 2 plus first-plane bit).
std::array<int, 4> drop_cover(const Page& page);

// What the QR6 core's finest-step diffusion (1200 dpi, two by two dots a pixel, one dot size) takes off a pixel's
// error for each dot it sets, on the scale where a full dot of the other steps is 255: one dot for every 350 of ink.
// So a grey of ink v sets v/350 of the dots, where with full dots the coarser steps set v/255; drawing each dot as a
// full cell previewed the finest step's greys lighter than they print, by 255/350. This is the core's kFullDot of
// cores/qr6/difs2prn.cpp (and kFine of its fast form, diffm_fast.cpp); streamdump reads the stream alone and links no
// core, so the value is stated here.
inline constexpr int kFinestDot = 350;

// The ink a dot of a page's one-plane rows puts down, 255 for a full dot: 255, and kFinestDot at 1/1200 inch across.
int dot_cover(const Page& page);

// A colour picture of a page: one pixel per dot (scale 1) or the mean ink cover of scale x scale blocks, each drop
// by the ink it puts down (drop_cover, dot_cover; a pixel's cover of an ink stops at full, so at scale 1 a finest-step
// dot shows as a full cell), rows repeated where the vertical pitch is the coarser one. False for a page without ink.
bool render_qr6_page(const Page& page, int scale, std::vector<std::uint8_t>& rgb, std::uint32_t& width,
                     std::uint32_t& height);

// The bytes render_qr6_page takes for the same page and scale (0 for a page without ink), found without rendering.
std::size_t qr6_preview_bytes(const Page& page, int scale);

// streamdump's listing of a QR6 job (exit status as dump_print_stream's).
int dump_qr6_stream(std::span<const std::uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out);

}  // namespace streamdump::qr6
