// Independent decoder of the QR6 print command stream.
#include "print_qr6.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <iomanip>

#include "png_image.h"
#include "print_decode.h"
#include "print_stream.h"

namespace streamdump::qr6 {

namespace {

// "{}" takes the next argument as it prints; "{:02X}" as two upper-case hex digits; "{:8}" right-aligned in 8
// columns; "{:c}" as a character. (The compiler's library has no std::format.)
void put(std::ostringstream& o, std::string_view style, long long v) {
    // Hex, the fill character and the field width would otherwise carry over to the next value.
    // The width resets by itself, so base and fill are put back here: 5 prints as 05, and a
    // following plain 12 still prints as 12 and not as C.
    if (style == ":02X")
        o << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << v << std::dec << std::setfill(' ');
    else if (style == ":8")
        o << std::setw(8) << v;
    else if (style == ":c")
        o << static_cast<char>(v);
    else
        o << v;
}
// Text ignores the style between the braces. String literals also end up here, through the
// implicit conversion to std::string.
void put(std::ostringstream& o, std::string_view, const std::string& v) { o << v; }

// End of the recursion: with no arguments left, the remaining text goes out as it stands, braces
// included.
inline void fmtRest(std::ostringstream& o, std::string_view f) { o << f; }
template <class T, class... Rest>
void fmtRest(std::ostringstream& o, std::string_view f, const T& v, const Rest&... rest) {
    const auto open = f.find('{');
    // When no opening brace was found, the search starts at npos and finds nothing either, so the
    // test below covers both cases. Arguments beyond the last placeholder are dropped.
    const auto close = f.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        o << f;
        return;
    }
    // For "offset {}: {}" the first round writes "offset ", prints one value with an empty style
    // and hands ": {}" to the next round.
    o << f.substr(0, open);
    // Integers are widened to long long first, so a uint8_t prints as a number and not as a
    // character, and one overload serves every integer type.
    if constexpr (std::is_integral_v<T>)
        put(o, f.substr(open + 1, close - open - 1), static_cast<long long>(v));
    else
        put(o, f.substr(open + 1, close - open - 1), v);
    fmtRest(o, f.substr(close + 1), rest...);
}
template <class... Args>
std::string format(std::string_view f, const Args&... args) {
    std::ostringstream o;
    fmtRest(o, f, args...);
    return o.str();
}

// looks_like_qr6 tests for these five bytes; the full job header that Parser::header checks starts
// and ends with them.
constexpr std::uint8_t kBar[] = {0x1B, 0x7C, 0x01, 0x00, 0x03};
// The last position, 105, lies 105 x 8 = 840 units of 1/1200 inch below the first.
constexpr int kHeadPositions = 106;  // nozzle positions 0..105
constexpr int kNozzlePitch = 8;      // 1/1200 inch
// Raster order of a colour raster's records: K, Y, C, M.
constexpr int kRecordPlane[4] = {kBlack, kYellow, kCyan, kMagenta};

// What a rebuilt line costs besides its rows: the line and its place in the page's map.
constexpr std::size_t kLineCost = sizeof(Line) + 64;

// Reads the stream in one forward walk of pos_ and fills the job as it goes. The first error is
// kept in err_ and ends the walk, so the handlers may return early without moving pos_. What was
// read before the error stays in the job.
class Parser {
public:
    Parser(std::span<const std::uint8_t> b, Budget& budget, std::FILE* listing_out, Job& job)
        : b_(b), budget_(budget), listing_out_(listing_out), job_(job) {}

    // Order matters at the end of the stream: the open pass is closed first, so its raster count
    // is set and listed, and then the page and the job are checked for their own endings.
    bool run(std::string* why) {
        if (!header()) return fail(why);
        while (pos_ < b_.size() && err_.empty()) {
            // command() sets this flag at 1B 40; one more byte after it, whatever its value, is an
            // error.
            if (job_.reset_at_end) {
                error(pos_, "bytes after the job's reset");
                break;
            }
            command();
        }
        if (err_.empty()) endPass();
        if (err_.empty() && page_) error(pos_, format("page {} not ended by a form feed", page_->number));
        if (err_.empty() && !job_.reset_at_end) error(pos_, "job not ended by 1B 40");
        return err_.empty() ? true : fail(why);
    }

private:
    std::span<const std::uint8_t> b_;
    Budget& budget_;
    std::FILE* listing_out_;
    Job& job_;
    std::size_t pos_ = 0;
    std::string err_;
    // Null between pages. It points into job_.pages, so a new page may be added only while it is
    // null.
    Page* page_ = nullptr;
    // Points into page_->passes and is null while no pass is open; endPass must clear it before
    // the page is left.
    Pass* pass_ = nullptr;
    // Blank records count too, because the count gives the nozzle row and ink of the next record.
    int records_ = 0;  // records of the open pass
    std::vector<std::uint8_t> scratch_;

    bool fail(std::string* why) {
        if (why) *why = err_;
        return false;
    }
    // Later errors are mostly consequences of the first, so they do not replace it.
    void error(std::size_t at, const std::string& what) {
        if (err_.empty()) err_ = format("offset {}: {}", at, what);
    }
    // With a listing file the line is printed at once and costs no budget. Without one it is kept
    // in the job and paid for, and a refusal ends the reading like any other error.
    void list(std::size_t at, const std::string& text) {
        std::string line = format("{:8}  {}", at, text);
        if (listing_out_)
            std::fprintf(listing_out_, "%s\n", line.c_str());
        else if (afford(string_cost(line), at, "the listing"))
            job_.listing.push_back(std::move(line));
    }
    // Takes `bytes` from the budget, or records why not (which ends the reading).
    bool afford(std::size_t bytes, std::size_t at, const std::string& what) {
        if (budget_.take(bytes)) return true;
        error(at, budget_.refusal(what, bytes));
        return false;
    }
    // n counts from pos_, so inside command() it includes the command byte. pos_ never passes the
    // end of the stream, which keeps the subtraction from wrapping.
    bool need(std::size_t n) {
        if (b_.size() - pos_ < n) {
            error(pos_, "command cut short by the end of the stream");
            return false;
        }
        return true;
    }
    // Relative to pos_ and unchecked: need(i + 1) has to succeed first.
    std::uint8_t at(std::size_t i) const { return b_[pos_ + i]; }
    // In these modes a raster is four records, one per ink; in the others it is a single black
    // record.
    bool colourRasters() const { return job_.colour == 0x10 || job_.colour == 0x31; }
    bool twoPlanes() const { return job_.colour >= 0x30; }

    bool header() {
        while (pos_ < b_.size() && b_[pos_] == 0) ++pos_;
        // The walk started at 0, so the position is also the number of NUL bytes; none at all is
        // accepted here.
        job_.padding = pos_;
        const std::uint8_t want[] = {0x1B, 0x7C, 0x01, 0x00, 0x03, 0x1B, 0x40, 0x1B, 0x7C, 0x01, 0x00, 0x03};
        if (!need(sizeof want)) return false;
        // Compared one by one so that the message gives the offset of the first byte that differs.
        for (std::size_t i = 0; i < sizeof want; ++i)
            if (at(i) != want[i]) {
                error(pos_ + i, "job header is not 1B 7C 01 00 03 1B 40 1B 7C 01 00 03");
                return false;
            }
        list(0, format("{} NUL bytes, 1B 7C 01 00 03 1B 40 1B 7C 01 00 03  job header", job_.padding));
        pos_ += sizeof want;
        return true;
    }

    void endPass() {
        // Called before each command that is not a record, so finding no open pass is the normal
        // case.
        if (!pass_) return;
        const int per = colourRasters() ? 4 : 1;
        if (records_ % per != 0) error(pos_, "pass ends inside a colour raster");
        // Rounded up so that a raster cut off in the middle is still counted: 5 colour records
        // give (5 + 3) / 4 = 2 rasters.
        pass_->rasters = (records_ + per - 1) / per;
        list(pass_->offset, format("pass: {} rasters, {} data records", pass_->rasters, pass_->data_records));
        pass_ = nullptr;
        records_ = 0;
    }

    // Handles one command. Those that succeed move pos_ past their bytes, without which run()
    // would read the same command again.
    void command() {
        const std::size_t start = pos_;
        const std::uint8_t c = b_[pos_];
        if (c == 'Z' || c == 'G') {
            record();
            return;
        }
        endPass();
        switch (c) {
            case 'R':
                if (!need(3)) return;
                // Kept for the pages to come and applied to the open page, where the last R wins.
                job_.resolution = {at(1), at(2)};
                if (page_) page_->resolution = job_.resolution;
                list(start, format("R {:02X} {:02X}  resolution", at(1), at(2)));
                pos_ += 3;
                return;
            case 'I':
                if (!need(2)) return;
                job_.colour = at(1);
                // The error does not leave the case: the command is still listed, and run() stops
                // after it.
                if (at(1) != 0x00 && at(1) != 0x10 && at(1) != 0x30 && at(1) != 0x31)
                    error(start, format("colour mode {:02X} unknown", at(1)));
                if (page_) {
                    page_->colour = at(1);
                    ++page_->colour_commands;
                }
                list(start, format("I {:02X}  colour mode", at(1)));
                pos_ += 2;
                return;
            case 'M':
                if (!need(2)) return;
                if (at(1) != 0 && at(1) != 2 && at(1) != 5) error(start, format("compression {:02X} unknown", at(1)));
                // Stays in force until the next M. record() takes 0 as plain bytes, 5 as word runs
                // and 2 as PackBits.
                job_.compression = at(1);
                list(start, format("M {:02X}  compression", at(1)));
                pos_ += 2;
                return;
            case 'D':
                if (!need(2)) return;
                job_.direction = at(1);
                list(start, format("D {:02X}  direction", at(1)));
                pos_ += 2;
                return;
            case 'N':
                if (!need(3)) return;
                if (at(1) == 4)
                    job_.thickness = at(2);
                else if (at(1) == 5)
                    job_.medium = at(2);
                else
                    error(start, format("N {:02X} unknown", at(1)));
                list(start, format("N {:02X} {:02X}", at(1), at(2)));
                pos_ += 3;
                return;
            case 0x00:
                if (!need(3)) return;
                if (at(1) != 'T') {
                    error(start, "NUL not followed by T");
                    return;
                }
                // Pages do not nest. This check also guarantees that page_ is null when the list
                // of pages grows below.
                if (page_) {
                    error(start, format("page {} not ended before the next page header", page_->number));
                    return;
                }
                if (!afford(sizeof(Page), start, "the pages")) return;
                job_.pages.emplace_back();
                page_ = &job_.pages.back();
                page_->number = static_cast<int>(job_.pages.size());
                page_->offset = start;
                page_->tray = at(2);
                page_->resolution = job_.resolution;
                page_->colour = job_.colour;
                list(start, format("00 54 {:02X}  page {}: tray", at(2), page_->number));
                pos_ += 3;
                return;
            case 's':
                if (!inPage(start)) return;
                if (!need(2)) return;
                // FF is not a paper code but announces a 16-bit width, low byte first: FF 2C 03 is
                // 0x032C = 812.
                if (at(1) == 0xFF) {
                    if (!need(4)) return;
                    page_->paper_width_90 = static_cast<std::uint16_t>(at(2) | (at(3) << 8));
                    list(start, format("s FF {}  paper width (1/90 inch)", *page_->paper_width_90));
                    pos_ += 4;
                } else {
                    page_->paper_code = at(1);
                    list(start, format("s {:02X}  paper", at(1)));
                    pos_ += 2;
                }
                return;
            case 'Y':
            case 'X':
                // The amount goes to the listing alone; the page just notes that the command was
                // present.
                if (!inPage(start) || !need(3)) return;
                (c == 'Y' ? page_->origin_y : page_->origin_x) = true;
                list(start, format("{:c} {}", static_cast<char>(c), at(1) | (at(2) << 8)));
                pos_ += 3;
                return;
            case 'F': {
                if (!inPage(start) || !need(3)) return;
                // Unsigned, low byte first, so a feed runs from 0 to 65535 and never goes
                // backwards.
                const int amount = at(1) | (at(2) << 8);
                if (!afford(sizeof(std::int64_t), start, "the feeds")) return;
                page_->feeds.push_back(amount);
                page_->feed_total += amount;
                list(start, format("F {}  feed (1/400 inch)", amount));
                pos_ += 3;
                // 1/400 inch is 3/1200 inch, hence the factor: a total of 400 is compared as 1200,
                // one inch. The error ends the reading before a record can land beyond the limit.
                if (3 * page_->feed_total > kPageLimit1200) error(start, page_too_long(page_->number, 3 * page_->feed_total));
                return;
            }
            case 0x0C:
                if (!inPage(start)) return;
                page_->form_feed = true;
                list(start, format("0C  form feed, end of page {}", page_->number));
                // From here until the next page header, page commands and records are errors.
                page_ = nullptr;
                ++pos_;
                return;
            case 0x1B:
                if (!need(2)) return;
                if (at(1) != 0x40) {
                    error(start, format("1B {:02X} unknown", at(1)));
                    return;
                }
                // The reset ends the job, so an open page has to get its form feed first.
                if (page_) {
                    error(start, format("reset inside page {}", page_->number));
                    return;
                }
                list(start, "1B 40  reset");
                job_.reset_at_end = true;
                pos_ += 2;
                return;
            // The length of an unknown command cannot be told, so there is no way to skip it and
            // go on.
            default:
                error(start, format("unknown command byte {:02X}", c));
                return;
        }
    }

    // Records the error itself; the caller simply returns on false.
    bool inPage(std::size_t start) {
        if (!page_) error(start, "page command outside a page");
        return page_ != nullptr;
    }

    void record() {
        const std::size_t start = pos_;
        // A pass is placed by the paper fed so far, so the page needs at least one feed, which may
        // be of amount 0.
        if (!page_ || page_->feeds.empty()) {
            error(start, "raster record outside a pass (no feed before it)");
            return;
        }
        if (!pass_) {
            if (!afford(sizeof(Pass), start, "the passes")) return;
            // The pass remembers the feed total at its start. No feed can change it while the pass
            // is open, because an F closes the pass.
            page_->passes.push_back(Pass{start, page_->feed_total, 0, 0});
            pass_ = &page_->passes.back();
            records_ = 0;
        }
        const int per = colourRasters() ? 4 : 1;
        // In a colour mode record 6, counted from 0, belongs to raster 6 / 4 = 1 and is entry 6 %
        // 4 = 2 of kRecordPlane, cyan.
        const int raster = records_ / per;
        const int plane = per == 4 ? kRecordPlane[records_ % 4] : kBlack;
        if (raster >= kHeadPositions) {
            error(start, format("pass holds more than {} rasters", kHeadPositions));
            return;
        }
        // Counted before the record is looked at, so that a blank one also moves on to the next
        // ink or nozzle row.
        ++records_;
        // Z is a blank record of one byte: it creates no line and is not counted in data_records.
        if (b_[pos_] == 'Z') {
            ++pos_;
            return;
        }
        if (!need(3)) return;
        const std::uint16_t n = static_cast<std::uint16_t>(at(1) | (at(2) << 8));
        const bool coded = job_.compression.value_or(0) != 0;
        // Under compression the top bit of the length marks a record sent as plain bytes: 50 80
        // reads as 0x8050, which is 80 plain bytes. Without compression all 16 bits are length. No
        // M command so far counts as no compression.
        const bool raw = !coded || (n & 0x8000);
        const std::size_t len = coded ? (n & 0x7FFF) : n;
        // Moved on before the body is checked, so the error for a cut-off body gives the offset
        // where the body begins.
        pos_ += 3;
        if (!need(len)) return;
        const auto body = b_.subspan(pos_, len);
        pos_ += len;
        scratch_.clear();
        if (raw) {
            scratch_.assign(body.begin(), body.end());
        } else {
            std::string why;
            // The optional holds a value here, because a record counts as coded only when the
            // compression is set and not 0.
            const bool ok = *job_.compression == 5 ? print::decode_wordrun(body, scratch_, &why)
                                                   : print::decode_packbits(body, scratch_, &why);
            if (!ok) {
                error(start, "raster record: " + why);
                return;
            }
        }
        // The two planes follow each other in one record and are split in the middle, which needs
        // an even length.
        if (twoPlanes() && scratch_.size() % 2 != 0) {
            error(start, "two-plane record of odd length");
            return;
        }
        const std::size_t rowBytes = twoPlanes() ? scratch_.size() / 2 : scratch_.size();
        // 0 means no width yet. The first record with data sets it; an empty one leaves it at 0
        // for the next.
        if (page_->row_bytes == 0) {
            // A row is at most the widest paper at the page's dot pitch (with a margin for the rounding of a row to
            // whole 16-dot groups): the first record may not make the page wider than any paper.
            const int hdpi = 150 << std::min<int>(page_->resolution[0], 3);
            const std::size_t widest = (static_cast<std::size_t>(kWidestPaper1200) * hdpi / 1200 + 32 + 7) / 8;
            if (rowBytes > widest) {
                error(start, format("row of {} bytes, longer than a row of the widest paper ({} bytes at {} dpi)",
                                    rowBytes, widest, hdpi));
                return;
            }
            page_->row_bytes = rowBytes;
        }
        // render_qr6_page reads row_bytes bytes from each stored plane without looking at its
        // size, so rows of differing lengths must not get in.
        if (rowBytes != page_->row_bytes) {
            error(start, format("row of {} bytes in a page of {}-byte rows", rowBytes, page_->row_bytes));
            return;
        }
        ++pass_->data_records;
        const std::int64_t line = 3 * pass_->feed + static_cast<std::int64_t>(kNozzlePitch) * raster;
        // Several inks and passes can meet on one line: raster 2 of a pass at feed 108 also lands
        // on 324 + 16 = 340. The line itself is paid for once, when it is created.
        auto found = page_->lines.find(line);
        if (found == page_->lines.end()) {
            if (!afford(kLineCost, start, "the rebuilt lines")) return;
            found = page_->lines.emplace(line, Line{}).first;
        }
        Line& l = found->second;
        // Counts each data record for this line and ink, also those whose dots are not kept.
        ++l.writes[plane];
        // The first row written stays; later ones for the same line and ink raise the count and
        // cost nothing.
        if (l.bits1[plane].empty()) {
            if (!afford(scratch_.size(), start, "the rebuilt lines")) return;
            l.bits1[plane].assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(rowBytes));
            // bits2 stays empty for rows of one plane, which is how render_qr6_page tells them
            // apart.
            if (twoPlanes())
                l.bits2[plane].assign(scratch_.begin() + static_cast<std::ptrdiff_t>(rowBytes), scratch_.end());
        }
    }
};

}  // namespace

// Indexed by drop code, 0 being no drop. A dot set in the second plane alone has code 2 and counts
// 248 at 1/300 inch but 255 at 1/600.
std::array<int, 4> drop_cover(const Page& page) {
    // A drop code is the second-plane bit times 2 plus the first-plane bit. Rows sent as two planes carry drops of
    // different sizes, and which sizes depends on the dot pitch across: at 1/300 inch a small, a medium and a large
    // drop; at 1/600 inch a small drop (code 1) and a large one (code 2). The amounts are what the multi-drop
    // halftone counts each drop as, on the scale where a full dot is 255. (Rows of one plane: dot_cover.)
    if (page.resolution[0] >= 2) return {0, 212, 255, 255};
    return {0, 100, 248, 255};
}

int dot_cover(const Page& page) {
    // Rows of one plane carry one dot size. From 1/150 to 1/600 inch across, the halftones count such a dot as a full
    // one, 255. At 1/1200 inch (R 03, only the finest step sends it) the diffusion gives each of a pixel's two by two
    // dots the pixel's ink and takes kFinestDot off the error for every dot it sets: a dot stands for kFinestDot of
    // ink on the scale where a full dot of the coarser steps is 255.
    return page.resolution[0] >= 3 ? kFinestDot : 255;
}

// Distance between rows in 1/1200 inch, so 1200 / pitch is the rows per inch: code 1 gives 4, or
// 300. The result is never 0, which picture_of relies on when it divides.
int line_pitch(std::uint8_t code) {
    switch (code) {
        case 0: return 8;
        case 1: return 4;
        case 2: return 2;
        default: return 1;
    }
}

bool looks_like_qr6(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == 0) ++i;
    // At least one leading NUL is required here. The length is tested before the bytes are read,
    // and what follows the five bytes is left to Parser::header.
    if (i == 0 || bytes.size() - i < sizeof kBar) return false;
    for (std::size_t k = 0; k < sizeof kBar; ++k)
        if (bytes[i + k] != kBar[k]) return false;
    return true;
}

// Without a budget from the caller a default one is used, which lives until the parser is done. On
// false the job still holds what was read before the error.
bool decode_qr6(std::span<const std::uint8_t> bytes, Job& job, std::string* why, Budget* budget,
                std::FILE* listing_out) {
    Budget own;
    Parser p(bytes, budget ? *budget : own, listing_out, job);
    return p.run(why);
}

namespace {

// The picture's size: one pixel per scale x scale dots, rows of the coarser pitch repeated to keep the proportions.
struct Picture {
    int pitch = 1, repeat = 1;
    // Position of the topmost rebuilt line in 1/1200 inch, and the number of dot rows after
    // repeats but before scaling.
    std::int64_t first = 0, rows = 0;
    std::size_t dots = 0;
    std::uint32_t width = 0, height = 0;
};

bool picture_of(const Page& page, int scale, Picture& p) {
    // False leaves p as it was. Past this test the line map has a first and a last entry to take
    // the height from.
    if (page.lines.empty() || page.row_bytes == 0 || scale < 1) return false;
    p.pitch = line_pitch(page.resolution[1]);
    const int hdpi = 150 << std::min<int>(page.resolution[0], 3);
    // At 600 dots across and 300 rows down, the row below gives a repeat of 2.
    const int vdpi = 1200 / p.pitch;
    // Rows of the longer pitch are repeated so that the picture keeps the page's proportions.
    p.repeat = hdpi > vdpi ? hdpi / vdpi : 1;
    // The lines are ordered by position, so the first and last entries bound the picture; blank
    // paper above the first line is not drawn.
    p.first = page.lines.begin()->first;
    p.rows = ((page.lines.rbegin()->first - p.first) / p.pitch + 1) * p.repeat;
    p.dots = page.row_bytes * 8;
    // Rounded up, so leftover dots get a pixel of their own: 1000 dots at scale 3 make 334 pixels.
    p.width = static_cast<std::uint32_t>((p.dots + static_cast<std::size_t>(scale) - 1) / static_cast<std::size_t>(scale));
    p.height = static_cast<std::uint32_t>((p.rows + scale - 1) / scale);
    return true;
}

}  // namespace

std::size_t qr6_preview_bytes(const Page& page, int scale) {
    Picture p;
    // 0 stands for nothing to draw; dump_qr6_stream skips such pages.
    if (!picture_of(page, scale, p)) return 0;
    // The picture, and one row of ink cover while it is made.
    return static_cast<std::size_t>(p.width) * p.height * 3 + static_cast<std::size_t>(p.width) * 4 * sizeof(std::uint32_t);
}

bool render_qr6_page(const Page& page, int scale, std::vector<std::uint8_t>& rgb, std::uint32_t& width,
                     std::uint32_t& height) {
    // Cleared before the checks, so a false return leaves an empty picture of size 0 x 0.
    rgb.clear();
    width = height = 0;
    Picture p;
    if (!picture_of(page, scale, p)) return false;
    width = p.width;
    height = p.height;
    const auto s = static_cast<std::size_t>(scale);
    rgb.assign(static_cast<std::size_t>(width) * height * 3, 255);
    // Ink cover per pixel of one picture row and ink, summed over its block, each drop by the ink it puts down (255
    // a full dot; a pixel's cover of an ink stops at full).
    const std::array<int, 4> dropCover = drop_cover(page);
    const auto dotCover = static_cast<std::uint32_t>(dot_cover(page));
    // Four sums per pixel, in the order of the plane constants.
    std::vector<std::uint32_t> cover(static_cast<std::size_t>(width) * 4);
    // The sum of a fully covered block: 255 x 2 x 2 = 1020 at scale 2. Blocks at the right and
    // bottom edge are divided by the same number, so places beyond the last dot count as paper.
    const double block = 255.0 * scale * scale;
    for (std::uint32_t oy = 0; oy < height; ++oy) {
        std::fill(cover.begin(), cover.end(), 0);
        for (std::int64_t y = static_cast<std::int64_t>(oy) * scale;
             y < std::min<std::int64_t>((static_cast<std::int64_t>(oy) + 1) * scale, p.rows); ++y) {
            const auto it = page.lines.find(p.first + (y / p.repeat) * p.pitch);
            if (it == page.lines.end()) continue;
            for (int ink = 0; ink < 4; ++ink) {
                const auto& b1 = it->second.bits1[ink];
                const auto& b2 = it->second.bits2[ink];
                // Nothing was kept for this ink. The second plane is stored only together with the
                // first, so it needs no test of its own.
                if (b1.empty()) continue;
                // Byte by byte, the bytes without a drop passed over.
                for (std::size_t byte = 0; byte < p.dots / 8; ++byte) {
                    const int v1 = b1[byte], v2 = b2.empty() ? 0 : b2[byte];
                    if ((v1 | v2) == 0) continue;
                    // The highest bit is the leftmost dot: bit 5 of byte 3 is dot 3 x 8 + 2 = 26,
                    // which falls into pixel 6 at scale 4.
                    for (int bit = 7; bit >= 0; --bit) {
                        const int code = ((v1 >> bit) & 1) | (((v2 >> bit) & 1) << 1);
                        if (code)
                            cover[((byte * 8 + static_cast<std::size_t>(7 - bit)) / s) * 4 +
                                  static_cast<std::size_t>(ink)] +=
                                b2.empty() ? dotCover
                                           : static_cast<std::uint32_t>(dropCover[static_cast<std::size_t>(code)]);
                    }
                }
            }
        }
        std::uint8_t* px = &rgb[static_cast<std::size_t>(oy) * width * 3];
        for (std::size_t i = 0; i < width; ++i) {
            const double c = cover[i * 4 + kCyan] / block, m = cover[i * 4 + kMagenta] / block;
            const double y = cover[i * 4 + kYellow] / block, k = cover[i * 4 + kBlack] / block;
            // Each ink lets through the share of light it does not cover, and the shares multiply:
            // cyan and black at one half each leave 255 x 0.25, which rounds to 64. The 0.5 turns
            // the cut to an integer into rounding.
            px[i * 3 + 0] = static_cast<std::uint8_t>(255.0 * (1 - std::min(c, 1.0)) * (1 - std::min(k, 1.0)) + 0.5);
            px[i * 3 + 1] = static_cast<std::uint8_t>(255.0 * (1 - std::min(m, 1.0)) * (1 - std::min(k, 1.0)) + 0.5);
            px[i * 3 + 2] = static_cast<std::uint8_t>(255.0 * (1 - std::min(y, 1.0)) * (1 - std::min(k, 1.0)) + 0.5);
        }
    }
    return true;
}

// Returns 0 when all went well, 1 when the stream has an error, and 2 when a preview is refused or
// cannot be written. Pages read before a stream error are still summed up and drawn.
int dump_qr6_stream(std::span<const std::uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out) {
    Job job;
    std::string why;
    Budget own(opts.budget_bytes);
    Budget& budget = opts.budget ? *opts.budget : own;
    const bool ok = decode_qr6(bytes, job, &why, &budget, out);
    for (const Page& p : job.pages) {
        std::int64_t inked = 0;
        // Counted per line and ink: a line with data for black and cyan adds 2.
        for (const auto& [line, l] : p.lines)
            for (int w : l.writes) inked += w > 0;
        std::fprintf(out, "page %d: %zu passes, feed %lld/400 inch, %zu-byte rows, %lld ink rows\n", p.number,
                     p.passes.size(), static_cast<long long>(p.feed_total), p.row_bytes, static_cast<long long>(inked));
    }
    if (!ok) std::fprintf(stderr, "streamdump: %s\n", why.c_str());
    if (!opts.png_out.empty()) {
        std::string base = opts.png_out;
        // The page number goes before the extension: out.png becomes out-2.png for page 2. A job
        // of one page uses the given name unchanged.
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
        for (const Page& p : job.pages) {
            if (qr6_preview_bytes(p, 1) == 0) continue;
            // Uses the same geometry as the renderer, so the bytes asked of the budget are those
            // of the picture drawn afterwards.
            const auto size = [&](int scale) {
                Picture pic;
                picture_of(p, scale, pic);
                return PreviewSize{pic.width, pic.height, qr6_preview_bytes(p, scale)};
            };
            PreviewSize taken;
            std::string note, refused;
            const int scale = take_preview(budget, opts.scale, size, &taken, &note, &refused);
            if (!note.empty()) std::fprintf(stderr, "streamdump: page %d: %s\n", p.number, note.c_str());
            // Scale 0 means the budget refused the preview; the remaining pages are then not
            // tried.
            if (scale == 0) {
                std::fprintf(stderr, "streamdump: page %d: %s\n", p.number, refused.c_str());
                return 2;
            }
            std::vector<std::uint8_t> rgb;
            std::uint32_t w = 0, h = 0;
            render_qr6_page(p, scale, rgb, w, h);
            const std::string path = job.pages.size() == 1 ? opts.png_out : base + "-" + std::to_string(p.number) + ".png";
            std::string err;
            const bool written = write_rgb_png(path, w, h, rgb, &err);
            // Given back before the result is looked at, so a failed write returns the bytes as
            // well.
            budget.give(taken.bytes);
            if (!written) {
                std::fprintf(stderr, "streamdump: %s\n", err.c_str());
                return 2;
            }
        }
    }
    return ok ? 0 : 1;
}

}  // namespace streamdump::qr6
