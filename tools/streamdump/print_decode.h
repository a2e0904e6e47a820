// Independent decoder of the QNM print command stream.
//
// Written from the command language alone (job header, page headers, colour, feed, pass and raster
// records), so that it can check what the rendering core writes rather than mirror it. It parses a whole
// job, decodes every raster record (word-run, PackBits or raw), checks each pass and rebuilds the ink
// planes of every page from the paper feeds and the geometry of the two print heads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stream_limits.h"

namespace streamdump::print {

// Plane order of the rebuilt pages: the order in which the core holds its halftoned planes.
enum Plane : int { kCyan = 0, kMagenta = 1, kYellow = 2, kBlack = 3 };
inline constexpr int kPlanes = 4;

// Coder of the data of a 'G' record. The compression command only says "coded" (06) or "raw" (07);
// which coder a coded record uses is the decoder's assumption.
enum class Coder { WordRun, PackBits };

struct DecodeOptions {
    Coder coder = Coder::WordRun;
    // Row length in bytes of every plane row; when unset the first data record of a page fixes it.
    std::optional<std::size_t> row_bytes;
    // Keep a text line per command (for listings); with listing_out the lines are written there as they are read
    // instead of being kept in the job.
    bool keep_listing = false;
    std::FILE* listing_out = nullptr;
    // Largest page row a record may land on; guards against absurd feeds.
    std::size_t max_rows = 1u << 18;
    // Bound each page by the paper its header declares. Off only for rigs that drive the core with bands wider than
    // any paper; max_rows and the budget still hold.
    bool bound_by_paper = true;
    // What the job's rebuilt pages, their passes and the listing may take together: `budget` when given (shared
    // with whatever else the caller holds), else a budget of `budget_bytes` of the decoder's own. A page is also
    // bounded by the paper its header declares; the budget bounds a job of many such pages.
    Budget* budget = nullptr;
    std::size_t budget_bytes = kBudgetBytes;
};

// Errors a decoder records before it stops reading: a stream that is wrong at every byte gets a few screens of
// reasons, not one per byte.
inline constexpr std::size_t kMaxErrors = 100;

// Word-run format: literal (00-7F, c+1 bytes) and repeat (80-FF, unit 1/2/4 bytes, ((c>>2)&31)+1 times).
// Appends to out; returns false with a reason on malformed data.
bool decode_wordrun(std::span<const uint8_t> in, std::vector<uint8_t>& out, std::string* why = nullptr);
// TIFF PackBits: 00-7F literal h+1 bytes, 81-FF next byte 257-h times, 80 no-op.
bool decode_packbits(std::span<const uint8_t> in, std::vector<uint8_t>& out, std::string* why = nullptr);

struct PassInfo {
    std::size_t offset = 0;  // stream offset of the pass header
    int64_t feed = 0;        // cumulative feed (1/1200 inch) in force for this pass
    int records = 0;
    int data_records = 0;
};

struct Page {
    int number = 0;              // from 1
    std::size_t offset = 0;      // stream offset of the page header marker
    uint8_t marker_last = 0;     // 06 two-head, 05 four-head
    // Header values (as last seen).
    std::optional<std::array<uint8_t, 2>> resolution;  // "R" h v
    uint8_t colour = 0;                                // "I" n of the page header
    std::optional<uint8_t> media_sub;                  // "J" m of the page header
    std::optional<uint8_t> compression;                // "M" n
    std::optional<uint8_t> direction;                  // "D" d
    std::optional<uint8_t> thickness;                  // "N" 04 t
    std::optional<uint8_t> medium;                     // "N" 05 m
    std::optional<std::array<uint8_t, 3>> nozzles;     // "P" 80 first last
    std::optional<uint8_t> tray;                       // "T" t
    std::optional<uint8_t> paper_code;                 // "s" p
    std::optional<uint16_t> paper_width_90;            // "s" FF w (custom form, 1/90 inch)
    std::optional<std::array<int16_t, 4>> margins;     // "S" top bottom left right
    bool origin_y = false, origin_x = false;
    bool form_feed = false;                            // ended by 0C

    // Body.
    int64_t feed_total = 0;      // cumulative feed at the page end
    int feeds = 0;
    int colour_commands = 0;     // "I" commands after the header
    std::vector<PassInfo> passes;
    int blank_passes = 0;        // feeds not followed by a pass: passes without a dot, sent as their feed alone
    std::size_t row_bytes = 0;   // plane row length in bytes (0: no data record seen)
    int bits_per_dot = 1;        // 2 once a multi-level colour mode has carried data
    bool plain_mono = false;     // colour byte 00 or 30 at the last pass
    // The extent the header declares (paper and resolution), set with the first data record: rows down the page and
    // bytes a plane row may have. Nothing is stored beyond it.
    std::size_t max_rows = 0;
    std::size_t max_row_bytes = 0;

    // Rebuilt planes: rows x row_bytes, grown as records land. writes counts the records that land on a row (data
    // or blank), data the data records alone: a row can lie under two slots of a mode, the one its data is filed
    // into and another that carries a blank filler.
    std::size_t rows = 0;
    std::array<std::vector<uint8_t>, kPlanes> planes;
    std::array<std::vector<uint8_t>, kPlanes> writes;
    std::array<std::vector<uint8_t>, kPlanes> data;
    std::array<std::vector<uint8_t>, kPlanes> inked;  // 1 when a data record with a dot landed on the row
    // For each plane and each of the 16 page lines between two nozzles (line mod 16): the page line of the first
    // nozzle of the last pass whose nozzles lie on those lines, INT64_MIN when none did. Kept by the QNL reader.
    std::array<std::array<int64_t, 16>, kPlanes> last_pass_top = no_passes();
    static constexpr std::array<std::array<int64_t, 16>, kPlanes> no_passes() {
        std::array<std::array<int64_t, 16>, kPlanes> a{};
        for (auto& plane : a) plane.fill(INT64_MIN);
        return a;
    }

    int h_dpi() const;   // horizontal dot resolution from "R", 0 when unknown
    int v_dpi() const;   // vertical
    std::size_t dots_per_row() const { return bits_per_dot ? row_bytes * 8 / bits_per_dot : 0; }
    // One past the last row that holds a dot in any plane.
    std::size_t inked_rows() const;
    const uint8_t* row(int plane, std::size_t r) const { return planes[plane].data() + r * row_bytes; }
};

struct Job {
    std::size_t leading_nuls = 0;
    bool job_header = false;     // marker and initialise after the filler
    uint8_t marker_last = 0;
    std::vector<Page> pages;
    bool reset_at_end = false;   // 1B 40 after the last page
    std::vector<std::string> errors;   // each with its stream offset
    std::vector<std::string> listing;  // when keep_listing
    bool ok() const { return errors.empty(); }
};

Job decode_print_stream(std::span<const uint8_t> bytes, const DecodeOptions& opts = {});

// Frees the room a complete page's row vectors keep beyond its rows.
void trim_rows(Page& page);

// The blank rows that passes without a dot lay on a page (a feed that no pass follows stands for such a pass): runs of
// rows a fixed step apart, one per plane and head, kept as differences and added to the page's write counts when the
// page is complete. A feed then costs the same however many nozzles the head has, and a stream of nothing but feeds
// reads as quickly as any other.
class BlankRows {
public:
    // Room for rows [0, rows) of every plane in the runs of every step in use, `room` rows reserved.
    void resize(std::size_t rows, std::size_t room);
    // Takes a step (1, 2, 4, 8 or 16 rows) into use; bytes_per_row() counts it from then on.
    void use(std::size_t step);
    std::size_t bytes_per_row() const;
    // `count` rows of `plane` from row `first` (within the size), `step` apart (a step in use).
    void lay(int plane, std::size_t first, std::size_t step, std::size_t count);
    // Adds every row laid to the write counts of `page` (saturating as they do), and frees everything.
    void settle(Page& page);

private:
    static constexpr int kSteps = 5;
    static int slot(std::size_t step);
    std::size_t rows_ = 0;
    std::array<bool, kSteps> used_{};
    // Per step and plane: +1 at a run's first row, -1 one step past its last.
    std::array<std::array<std::vector<int32_t>, kPlanes>, kSteps> diff_;
};

// The rows of the page being read, grown as records and feeds reach further down and paid for from the budget: the
// row vectors of every plane and the blank rows laid by feeds without their pass. One per reader, begun anew with
// each page.
class PageRows {
public:
    // What pays for growth: takes `bytes` from the budget, false (the reader stops) when they cannot be had.
    using Afford = std::function<bool(std::size_t bytes)>;

    void begin_page() { capacity_ = taken_ = 0; }
    // Makes rows [0, rows) of `page` exist; the room grows by doubling, never past `limit` rows.
    bool ensure(Page& page, std::size_t rows, std::size_t limit, const Afford& afford);
    // The blank records of a pass without data: `count` page lines of `plane`, `step_lines` apart from
    // `first_line`, as the records would land, those above the page, between rows or past `limit` rows left out.
    bool lay_blank(Page& page, int plane, int64_t first_line, int64_t step_lines, int count, std::size_t limit,
                   const Afford& afford);
    // A complete page: its blank rows counted, the room its rows no longer need given back to `budget`.
    void settle(Page& page, Budget& budget);

private:
    std::size_t taken_ = 0;     // budget taken for the rows of the current page
    std::size_t capacity_ = 0;  // rows the current page's row vectors have room for
    BlankRows blank_;           // the current page's rows laid by feeds without their pass
};

// True when the stream starts like a print job (NUL filler then the header marker, or the marker itself).
bool looks_like_print_stream(std::span<const uint8_t> bytes);

// Coverage of one plane over rows [0, rows): rows that no record reached, and rows that got more than one data
// record (printed twice).
struct Coverage {
    std::size_t missing = 0;
    std::size_t repeated = 0;
    std::size_t first_missing = SIZE_MAX;
    std::size_t first_repeated = SIZE_MAX;
};
Coverage coverage(const Page& page, int plane, std::size_t rows);

// Planes that the page's passes carry: all four, or black only for plain mono.
std::vector<int> printed_planes(const Page& page);

}  // namespace streamdump::print
