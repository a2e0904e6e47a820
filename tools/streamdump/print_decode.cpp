/*
 * Decodes a raster print job into pages of four colour planes, together with its errors and, if
 * asked for, a listing. One parser walks the stream command by command: header commands fill in
 * the current page, feeds add to its feed total, and a pass reads its records and ORs their dots
 * into the rows they land on. Rows, passes and kept listing lines are charged to one budget, and a
 * refusal stops the reading. Blank rows from feeds without a pass are held as differences and
 * reach the page's write counts only when it is settled, so coverage must be asked for after that.
 */
#include "print_decode.h"

#include "print_geometry4.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <string_view>
#include <type_traits>

namespace streamdump::print {
namespace {

// A small stand-in for std::format (not in this compiler's library): "{}" and "{:02X}"/"{:8}"-style specs.
template <class T>
std::string piece(std::string_view conv, const T& v) {
    // Enough for a 64-bit number at the widths used here, at most 8; snprintf would cut a longer
    // field at 63 characters.
    char buf[64];
    // Strings are tested first and ignore the spec, so a width given for one has no effect.
    if constexpr (std::is_convertible_v<T, std::string_view>) {
        return std::string(std::string_view(v));
    } else if constexpr (std::is_same_v<T, char>) {
        // Only plain char prints as a letter, hence the char(c) casts in the parser; a uint8_t is
        // another type and prints as a number.
        return std::string(1, v);
    } else if constexpr (std::is_integral_v<T>) {
        const bool hexa = !conv.empty() && conv.back() == 'X';
        int width = 0;
        bool zero = false;
        std::string_view w = hexa ? conv.substr(0, conv.size() - 1) : conv;
        // For "02X" the X has been dropped; the leading 0 asks for zero fill and then passes
        // through the digit loop without effect: 0, then 0 * 10 + 2 = 2.
        if (!w.empty() && w.front() == '0') zero = true;
        for (char ch : w) width = width * 10 + (ch - '0');
        const long long x = static_cast<long long>(v);
        if (hexa)
            std::snprintf(buf, sizeof buf, zero ? "%0*llX" : "%*llX", width, static_cast<unsigned long long>(x));
        else if constexpr (std::is_signed_v<T>)
            std::snprintf(buf, sizeof buf, zero ? "%0*lld" : "%*lld", width, x);
        else
            std::snprintf(buf, sizeof buf, zero ? "%0*llu" : "%*llu", width, static_cast<unsigned long long>(v));
        return buf;
    } else {
        // The condition depends on T so that it fails only when this branch is really used with a
        // type.
        static_assert(sizeof(T) == 0, "unsupported argument");
    }
}

// Ends the recursion: with no argument left, the rest of the text is copied as it stands.
inline void fmt_into(std::string& out, std::string_view f) { out += f; }

// Uses up one argument per call: copies the text before the next brace pair, converts `v` by its
// spec, and hands the text after the pair to the next call. Each "{" needs its "}", and there is
// no escape for a literal brace.
template <class T, class... Rest>
void fmt_into(std::string& out, std::string_view f, const T& v, const Rest&... rest) {
    const auto open = f.find('{');
    if (open == std::string_view::npos) {
        // More arguments than brace pairs: the surplus is dropped.
        out += f;
        return;
    }
    const auto close = f.find('}', open);
    out += f.substr(0, open);
    std::string_view conv = f.substr(open + 1, close - open - 1);
    if (!conv.empty() && conv.front() == ':') conv.remove_prefix(1);
    out += piece(conv, v);
    fmt_into(out, f.substr(close + 1), rest...);
}

template <class... Args>
std::string format(std::string_view f, const Args&... args) {
    std::string out;
    fmt_into(out, f, args...);
    return out;
}

// Geometry of the two-head layout: 75 nozzles per head, 16/1200 inch apart; with F the cumulative feed
// before a pass, upper-head nozzle n prints page line F + 16n - 1200 and lower-head nozzle n prints
// F + 16n - 1192 (lines in 1/1200 inch). A pass uses the nozzles named by the "P" command.
constexpr int64_t kNozzlePitch = 16;
constexpr int64_t kUpperOffset = -1200;
constexpr int64_t kLowerOffset = -1192;
// Zero bytes expected before the job header. Another count is reported, but the reading goes on.
constexpr std::size_t kJobFiller = 2560;

// Opens the job header and the page headers alike; the byte after it is kept as marker_last and
// selects the head layout.
constexpr uint8_t kMarker[4] = {0x1B, 0x7C, 0x01, 0x00};

// Returns 0 for a code outside the table, which makes it the range check of the R command as well.
int dpi_of(uint8_t code) {
    switch (code) {
    case 0: return 150;
    case 1: return 300;
    case 2: return 600;
    case 3: return 1200;
    case 4: return 2400;
    default: return 0;
    }
}

class Parser;

// Bytes a page keeps per row: the four planes and their write, data and ink counts.
std::size_t row_cost(const Page& p) { return (p.row_bytes + 3) * kPlanes; }

// Bytes a kept pass costs besides its page's rows.
constexpr std::size_t kPassCost = sizeof(PassInfo);

// Papers by the operand of the paper-size command: height and width in 1/120 inch.
struct Paper {
    int height, width;
};
constexpr Paper kLargestPaper{1680, 1020};  // a paper larger than every listed one is sent as this one (legal)

// A code outside the table gives nullopt, which Parser::paper() turns into the largest paper. Code
// 0, for example, is 1320/120 = 11 inches high and 1020/120 = 8.5 wide.
std::optional<Paper> paper_of(uint8_t p) {
    switch (p) {
    case 0: return Paper{1320, 1020};
    case 1: return Paper{1403, 992};
    case 2: return kLargestPaper;
    case 3: return Paper{1260, 870};
    case 4: return Paper{1215, 860};
    case 5: return Paper{1182, 832};
    case 6: return Paper{1082, 765};
    case 7: return Paper{992, 700};
    case 10: return Paper{1040, 520};
    case 11: return Paper{699, 496};
    case 12: return Paper{1140, 495};
    case 13: return Paper{900, 465};
    case 14: return Paper{807, 448};
    case 16: return Paper{1020, 660};
    case 17: return Paper{695, 472};
    case 19: return Paper{960, 600};
    case 20: return Paper{720, 480};
    case 21: return Paper{1107, 495};
    case 22: return Paper{1107, 567};
    case 24: return Paper{600, 420};
    case 25: return Paper{841, 600};
    case 26: return Paper{945, 699};
    default: return std::nullopt;
    }
}

// The two tests overlap: 0x30 is plain mono with two bits per dot, 0x00 plain mono with one, 0x31
// colour with two, and 0x10 passes neither.
bool plain_mono_byte(uint8_t n) { return n == 0x00 || n == 0x30; }
bool multi_level_byte(uint8_t n) { return n == 0x30 || n == 0x31; }

std::string hex(std::span<const uint8_t> b) {
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) s += format("{}{:02X}", i ? " " : "", b[i]);
    return s;
}

// Reads one job from front to back. Two kinds of trouble are kept apart: an error after which the
// next command can still be found is recorded and the reading goes on, while a false result or
// stop_ ends it. What was decoded up to then stays in the job.
class Parser {
public:
    // Without a budget from the caller the parser spends its own, of opts.budget_bytes. The
    // stream, the options and the job are only referred to, so they must outlive the parser.
    Parser(std::span<const uint8_t> bytes, const DecodeOptions& opts, Job& job)
        : in_(bytes), opts_(opts), job_(job), own_budget_(opts.budget_bytes),
          budget_(opts.budget ? *opts.budget : own_budget_) {}

    void run();

private:
    std::span<const uint8_t> in_;
    const DecodeOptions& opts_;
    Job& job_;
    std::size_t pos_ = 0;
    // Null between pages: set by a page header, cleared by a form feed or reset. It points into
    // job_.pages and is taken anew after each page is added.
    Page* page_ = nullptr;
    uint8_t colour_ = 0x10;  // colour byte in force (page header, then body changes)
    bool ended_ = false;
    bool pending_feed_ = false;  // the last feed has not been followed by its pass yet
    bool stop_ = false;          // out of budget, too many errors or too long a page: nothing more is read
    Budget own_budget_;
    Budget& budget_;
    PageRows rows_;                    // the current page's rows, paid for from the budget
    std::size_t feed_at_ = 0;          // offset of the last feed
    // The record decoded last. A blank record leaves the earlier bytes in it, so it may be read
    // only for a record with data.
    std::vector<uint8_t> scratch_;

    // Counts from pos_, which it does not move. Called at the start of a command, `n` therefore
    // includes the command byte: with pos_ 10 in a stream of 12 bytes, a need of 3 fails with 2
    // left.
    bool need(std::size_t n, const char* what) {
        if (pos_ + n <= in_.size()) return true;
        error(pos_, format("truncated {} (needs {} bytes, {} left)", what, n, in_.size() - pos_));
        return false;
    }
    // The last place in the list is reserved for the message that the rest is not read, so the
    // list never exceeds kMaxErrors. The caller is not interrupted; it has to look at stop_.
    void error(std::size_t at, const std::string& msg) {
        if (stop_ && job_.errors.size() >= kMaxErrors) return;
        if (job_.errors.size() + 1 >= kMaxErrors) {
            job_.errors.push_back(format("offset {}: too many errors, the rest of the stream is not read", at));
            stop_ = true;
            return;
        }
        job_.errors.push_back(format("offset {}: {}", at, msg));
    }
    // A line written straight to listing_out costs no budget; only lines kept in the job are paid
    // for.
    void list(std::size_t at, const std::string& text) {
        if (!opts_.keep_listing || stop_) return;
        std::string line = format("{:8}  {}", at, text);
        if (opts_.listing_out)
            std::fprintf(opts_.listing_out, "%s\n", line.c_str());
        else if (afford(string_cost(line), at, "the listing"))
            job_.listing.push_back(std::move(line));
    }
    // Takes `bytes` from the budget, or records why not and stops the reading.
    bool afford(std::size_t bytes, std::size_t at, const char* what) {
        // Once the reading is stopped further requests fail silently, so a refusal is reported a
        // single time.
        if (stop_) return false;
        if (budget_.take(bytes)) return true;
        error(at, budget_.refusal(what, bytes));
        stop_ = true;
        return false;
    }
    // True means page_ may be used; the page commands test this before they touch it.
    bool in_page(std::size_t at, const char* what) {
        if (page_) return true;
        error(at, format("{} outside a page", what));
        return false;
    }
    void read();
    bool parse_command();
    bool parse_pass(std::size_t at);
    void blank_pass();
    void lay_blank(int plane, int64_t first_line, int64_t step_lines, int count);
    // A complete page: its blank rows counted, the room its rows no longer need given back.
    void settle_page() {
        if (page_) rows_.settle(*page_, budget_);
    }
    bool parse_pass4(std::size_t at);
    void blank_pass4();
    bool parse_record(std::size_t at, int slot, int rec, bool& data, bool& blank);
    void land(int plane, int64_t line, bool blank, std::size_t at);
    bool ensure_rows(std::size_t rows, std::size_t at);
    bool set_bounds(std::size_t at);
    std::string paper_text() const;
    Paper paper() const;
    std::size_t rows_limit() const;  // rows of the page's paper at its resolution
};

// The paper the page header names, as text for messages.
std::string Parser::paper_text() const {
    const Page& p = *page_;
    // Same precedence as in paper(), a custom width before a paper code, so messages name the
    // paper that set the bounds.
    if (p.paper_width_90) return format("custom paper {}/90 inch wide", *p.paper_width_90);
    if (p.paper_code) return format("paper {}", *p.paper_code);
    return "no paper command";
}

// The page's extent from its header: the paper (its height and width; a custom paper is as tall as the largest, a
// page without a paper command as large) at the page's resolution. Margins only shrink what is printed, so the
// paper bounds it. Set once, by the first data record, with the dot size then in force.
Paper Parser::paper() const {
    const Page& p = *page_;
    Paper paper = kLargestPaper;
    if (p.paper_width_90) {
        // From 1/90 to 1/120 inch, rounded up: 100/90 becomes (12000 + 89) / 90 = 134, where the
        // exact value is 133.3.
        paper.width = (*p.paper_width_90 * 120 + 89) / 90;
    } else if (p.paper_code) {
        paper = paper_of(*p.paper_code).value_or(kLargestPaper);
    }
    return paper;
}

// The height in rows, rounded up: 1403/120 inch at 300 dpi is 3507.5 rows and gives 3508. It is
// worked out at each call from the header as it then stands, and max_rows caps it even when the
// paper does not count.
std::size_t Parser::rows_limit() const {
    if (!opts_.bound_by_paper) return opts_.max_rows;
    return std::min(opts_.max_rows, (static_cast<std::size_t>(paper().height) * page_->v_dpi() + 119) / 120);
}

// Called when the first data record has given row_bytes. For a paper 1020 wide at 600 dpi the
// limit is 5100 + 32 = 5132 dots, so 642 bytes at one bit per dot and 1283 at two.
bool Parser::set_bounds(std::size_t at) {
    Page& p = *page_;
    const Paper paper = this->paper();
    // With no known horizontal resolution the finest one is assumed, which gives the loosest
    // limit.
    const int h = p.h_dpi() ? p.h_dpi() : 2400;
    const int bits = multi_level_byte(colour_) ? 2 : 1;
    // Whole 16-dot groups, plus one, for the rounding of the page width to them.
    const std::size_t dots = (static_cast<std::size_t>(paper.width) * h + 119) / 120 + 32;
    p.max_row_bytes = opts_.bound_by_paper ? (dots * bits + 7) / 8 : SIZE_MAX;
    p.max_rows = rows_limit();
    // Blank records may have reached below the page before this one: those rows are not kept.
    if (p.rows > p.max_rows) {
        // Only the counts need cutting, as the planes have no bytes before the first data record.
        // The blank-row differences may stay longer, because settling stops at the shorter of the
        // two.
        p.rows = p.max_rows;
        for (int k = 0; k < kPlanes; ++k) {
            p.writes[k].resize(p.rows);
            p.data[k].resize(p.rows);
            p.inked[k].resize(p.rows);
        }
    }
    if (p.row_bytes > p.max_row_bytes) {
        error(at, format("record decodes to {} bytes, longer than a row of the page ({} bytes: {} at {} dpi)",
                         p.row_bytes, p.max_row_bytes, paper_text(), h));
        return false;
    }
    return true;
}

bool Parser::ensure_rows(std::size_t rows, std::size_t at) {
    // PageRows asks for room through the callback, so a refusal is recorded at the offset of the
    // record that needed it, and stop_ is set by the time false comes back.
    return rows_.ensure(*page_, rows, rows_limit(), [&](std::size_t bytes) {
        return afford(bytes, at, ("the rows of page " + std::to_string(page_->number)).c_str());
    });
}

// Lays the blank records of a pass without data: `count` page lines of `plane`, `step_lines` apart from
// `first_line`.
void Parser::lay_blank(int plane, int64_t first_line, int64_t step_lines, int count) {
    // A refusal is reported at the feed, since a blank pass has no bytes of its own.
    if (!rows_.lay_blank(*page_, plane, first_line, step_lines, count, rows_limit(), [&](std::size_t bytes) {
            return afford(bytes, feed_at_, ("the rows of page " + std::to_string(page_->number)).c_str());
        }))
        stop_ = true;
}

// Places the record just decoded into scratch_ (or a blank record) on its page line.
void Parser::land(int plane, int64_t line, bool blank, std::size_t at) {
    Page& p = *page_;
    const int vdpi = p.v_dpi();
    const int64_t pitch = 1200 / vdpi;
    // A data record of zero bytes only has no dot, yet it still counts as data below.
    const bool has_dot = !blank && std::any_of(scratch_.begin(), scratch_.end(), [](uint8_t b) { return b != 0; });
    if (line < 0 || line % pitch != 0) {
        // Nozzles above the top of the page land on negative lines: with a feed total of 400,
        // upper nozzle 0 is at 400 - 1200 = -800. Records without dots are passed over there.
        if (has_dot)
            error(at, format("dots on page line {} ({} of plane {}), which is above the page or between rows",
                                  line, line < 0 ? "above" : "off-grid", plane));
        return;
    }
    const auto row = static_cast<std::size_t>(line / pitch);
    // Rows below the page are not kept: blank ones are the passes that finish the page, dots there are an error.
    const std::size_t max_rows = rows_limit();
    if (row >= max_rows) {
        if (has_dot)
            error(at, format("dots on row {}, below the page ({} rows: {} at {} dpi)", row, max_rows, paper_text(),
                             vdpi));
        return;
    }
    if (!ensure_rows(row + 1, at)) {
        stop_ = true;
        return;
    }
    // The counts stop at 255; wrapping to 0 would make coverage() take the row for one never
    // written.
    if (p.writes[plane][row] < 255) ++p.writes[plane][row];
    if (blank) return;
    if (p.data[plane][row] < 255) ++p.data[plane][row];
    // Taken only after ensure_rows, which may move the plane's storage. The loop below relies on
    // parse_record having made scratch_ exactly row_bytes long.
    uint8_t* dst = p.planes[plane].data() + row * p.row_bytes;
    // A repeated write shows up in the coverage check; keep the union of the dots so nothing is hidden.
    for (std::size_t i = 0; i < p.row_bytes; ++i) dst[i] |= scratch_[i];
    if (has_dot) p.inked[plane][row] = 1;
}

// Reads the record at pos_: "Z" alone is a blank row, "G" is followed by a length and that many
// bytes. A record that does not decode, or decodes to the wrong length, is an error but normally
// not the end, since the length field still tells where the next record starts. `at` is the offset
// of the pass and serves messages only.
bool Parser::parse_record(std::size_t at, int slot, int rec, bool& data, bool& blank) {
    (void)slot;
    (void)rec;
    if (!need(1, "raster record")) return false;
    const uint8_t b = in_[pos_];
    if (b == 'Z') {
        ++pos_;
        blank = true;
        data = false;
        return true;
    }
    if (b != 'G') {
        error(pos_, format("raster record expected, found {:02X} (pass at {}, record {})", b, at, rec));
        return false;
    }
    if (!need(3, "raster record header")) return false;
    // Low byte first, with the top bit as a flag for raw bytes: 05 80 is 0x8005, five bytes taken
    // as they are.
    const uint16_t L = static_cast<uint16_t>(in_[pos_ + 1] | (in_[pos_ + 2] << 8));
    const std::size_t rec_at = pos_;
    pos_ += 3;
    const bool raw_flag = (L & 0x8000) != 0;
    const std::size_t n = raw_flag ? (L & 0x7FFF) : L;
    if (!need(n, "raster record data")) return false;
    auto body = in_.subspan(pos_, n);
    pos_ += n;
    scratch_.clear();
    const Page& p = *page_;
    // Without an M command the records count as coded; only operand 07 switches that off.
    const bool coded_mode = !p.compression || *p.compression != 0x07;
    if (raw_flag || !coded_mode) {
        if (raw_flag && !coded_mode) error(rec_at, "raw-flag record in uncompressed mode");
        scratch_.assign(body.begin(), body.end());
    } else {
        std::string why;
        // The coding is chosen by the caller's options; nothing in the stream selects it.
        const bool ok = opts_.coder == Coder::WordRun ? decode_wordrun(body, scratch_, &why)
                                                      : decode_packbits(body, scratch_, &why);
        if (!ok) {
            error(rec_at, "bad coded record: " + why);
            // Drops the part already decoded. The record becomes a row of zeros below, unless it
            // is the page's first data record and the options give no row length: then the reading
            // ends.
            scratch_.clear();
        }
    }
    Page& pg = *page_;
    // The first data record fixes the row length for the whole page, unless the options give one;
    // later records are held to it.
    if (pg.row_bytes == 0) {
        pg.row_bytes = opts_.row_bytes.value_or(scratch_.size());
        if (pg.row_bytes == 0) {
            error(rec_at, "data record of length 0");
            return false;
        }
        // Before the planes are made, so that rows beyond the paper are cut off first and get no
        // plane bytes.
        if (!set_bounds(rec_at)) {
            // No plane bytes were made for this length; if it stayed, settling would count them as
            // held and give back too little.
            pg.row_bytes = 0;
            return false;
        }
        // Rows made by blank records so far have counts but no plane bytes; this adds them.
        if (!ensure_rows(pg.rows, rec_at)) return false;
    }
    if (scratch_.size() != pg.row_bytes) {
        error(rec_at, format("record decodes to {} bytes, the row is {} bytes", scratch_.size(), pg.row_bytes));
        // Cut, or filled up with white: a record of 100 bytes on a row of 102 gets two zero bytes.
        scratch_.resize(pg.row_bytes, 0);
    }
    data = true;
    blank = false;
    return true;
}

// A feed that no pass follows stands for a pass without a dot: its slots print blank rows.
void Parser::blank_pass() {
    // Cleared before any return, so a feed yields at most one blank pass.
    pending_feed_ = false;
    if (!page_ || stop_) return;
    Page& p = *page_;
    if (p.marker_last == kFourHeadMarker) return blank_pass4();
    // Without nozzles or a usable resolution there are no rows to name. parse_pass reports these
    // gaps as errors; a feed alone passes them over.
    if (!p.nozzles || !p.resolution || p.v_dpi() == 0 || 1200 % p.v_dpi() != 0) return;
    const int first = (*p.nozzles)[1];
    const int last = (*p.nozzles)[2];
    if (last < first) return;
    const int used = last - first + 1;
    // Plain mono: every slot on the lower head, black. Otherwise cyan and magenta on the upper head, black and yellow
    // on the lower.
    const int64_t top = p.feed_total + kNozzlePitch * first;
    // With a feed total of 1200 and nozzles 0 to 74, black gets 75 lines: 8, 24, ... up to 8 + 74
    // * 16 = 1192.
    if (plain_mono_byte(colour_)) {
        lay_blank(kBlack, top + kLowerOffset, kNozzlePitch, used);
    } else {
        for (int plane : {kCyan, kMagenta}) lay_blank(plane, top + kUpperOffset, kNozzlePitch, used);
        for (int plane : {kBlack, kYellow}) lay_blank(plane, top + kLowerOffset, kNozzlePitch, used);
    }
    ++p.blank_passes;
}

// Reads all records of a pass. Their number is not in the stream but follows from the nozzle range
// and the colour byte: nozzles 0 to 74 make 75 records in plain mono and 75 * 2 * 2 = 300
// otherwise. Both must be right before the first record, or the bytes after the pass are read as
// the wrong thing.
bool Parser::parse_pass(std::size_t at) {
    Page& p = *page_;
    if (p.marker_last == kFourHeadMarker) return parse_pass4(at);
    if (!p.nozzles) {
        error(at, "pass before the nozzle command");
        return false;
    }
    // land() needs a whole number of page lines per row: 150 dpi gives 8, while 2400 is refused
    // here because 1200 % 2400 is 1200.
    if (!p.resolution || p.v_dpi() == 0 || 1200 % p.v_dpi() != 0) {
        error(at, "pass without a usable resolution command");
        return false;
    }
    const int first = (*p.nozzles)[1];
    const int last = (*p.nozzles)[2];
    if (last < first) {
        error(at, "nozzle command names no nozzle");
        return false;
    }
    const int used = last - first + 1;
    const bool mono = plain_mono_byte(colour_);
    p.plain_mono = mono;
    // Not taken back by later passes: one multi-level pass makes it 2 for the page.
    if (multi_level_byte(colour_)) p.bits_per_dot = 2;
    PassInfo info;
    info.offset = at;
    info.feed = p.feed_total;
    // Plain mono: one record per slot, lower head. Otherwise slot 2n = upper nozzle n (cyan, magenta),
    // slot 2n+1 = lower nozzle n (black, yellow).
    const int slots = mono ? used : 2 * used;
    const int per_slot = mono ? 1 : 2;
    for (int s = 0; s < slots; ++s) {
        const bool upper = !mono && (s % 2 == 0);
        const int n = mono ? s : s / 2;
        const int64_t line = p.feed_total + kNozzlePitch * (first + n) + (upper ? kUpperOffset : kLowerOffset);
        for (int r = 0; r < per_slot; ++r) {
            const std::size_t rec_at = pos_;
            bool data = false, blank = false;
            // A pass that breaks off is neither listed nor added to the passes, but the rows it
            // has already filled stay.
            if (!parse_record(at, s, info.records, data, blank)) return false;
            ++info.records;
            if (data) ++info.data_records;
            int plane;
            if (mono) plane = kBlack;
            else if (upper) plane = r == 0 ? kCyan : kMagenta;
            else plane = r == 0 ? kBlack : kYellow;
            land(plane, line, blank, rec_at);
            // land() returns nothing; a refused budget or a full error list shows only here.
            if (stop_) return false;
        }
    }
    list(at, format("i B1  pass {} at feed {}: {} records, {} with data", p.passes.size() + 1, p.feed_total,
                         info.records, info.data_records));
    if (!afford(kPassCost, at, "the passes")) return false;
    p.passes.push_back(info);
    return true;
}

void Parser::blank_pass4() {
    Page& p = *page_;
    FourHeadPass g;
    std::string why;
    // A layout that four_head_pass refuses is skipped in silence here, while parse_pass4 reports
    // it.
    if (!four_head_pass(p, plain_mono_byte(colour_), g, why)) return;
    // Only the line of row 0 is asked for; the other rows follow at 8 page lines each.
    for (int r = 0; r < g.records_per_row; ++r) lay_blank(g.plane(r), g.line(p.feed_total, 0), 8, g.rows);
    ++p.blank_passes;
}

// The four-head counterpart of parse_pass. The geometry comes from four_head_pass: records arrive
// row by row, within a row in the order of g.plane, and g.line turns feed total and row into a
// page line.
bool Parser::parse_pass4(std::size_t at) {
    Page& p = *page_;
    FourHeadPass g;
    std::string why;
    if (!four_head_pass(p, plain_mono_byte(colour_), g, why)) {
        error(at, why);
        return false;
    }
    p.plain_mono = plain_mono_byte(colour_);
    if (multi_level_byte(colour_)) p.bits_per_dot = 2;
    PassInfo info;
    info.offset = at;
    info.feed = p.feed_total;
    for (int row = 0; row < g.rows; ++row)
        for (int r = 0; r < g.records_per_row; ++r) {
            const std::size_t rec_at = pos_;
            bool data = false, blank = false;
            if (!parse_record(at, row, info.records, data, blank)) return false;
            ++info.records;
            if (data) ++info.data_records;
            land(g.plane(r), g.line(p.feed_total, row), blank, rec_at);
            if (stop_) return false;
        }
    list(at, format("i 27  pass {} at feed {}: {} nozzle rows, {} records, {} with data", p.passes.size() + 1,
                    p.feed_total, g.rows, info.records, info.data_records));
    if (!afford(kPassCost, at, "the passes")) return false;
    p.passes.push_back(info);
    return true;
}

// Handles the one command at pos_ and moves past it; on success at least one byte is used, which
// is what ends the loop in read(). A bad operand of a command of known length is mostly just
// reported. False means the reading cannot go on, as after an unknown byte or a command outside a
// page.
bool Parser::parse_command() {
    const std::size_t at = pos_;
    const uint8_t c = in_[pos_];
    // Done before the command takes effect, so the blank rows are laid with the page, colour and
    // nozzles in force at the feed. Only a pass coming straight after the feed counts as its pass.
    if (pending_feed_ && c != 'i') blank_pass();
    // Counts from the command's start, so it stays valid after pos_ has moved. It checks no bounds
    // itself: need() must come first.
    auto arg = [&](std::size_t i) { return in_[at + i]; };
    switch (c) {
    case 0x1B: {
        if (!need(2, "escape")) return false;
        if (arg(1) == 0x40) {
            pos_ += 2;
            if (!job_.job_header) {
                error(at, "initialise before the job header marker");
                return false;
            }
            if (page_) {
                error(at, format("reset inside page {} (no form feed)", page_->number));
                settle_page();
                page_ = nullptr;
            }
            list(at, "1B 40  reset");
            job_.reset_at_end = true;
            // From here on read() takes any further byte for an error.
            ended_ = true;
            return true;
        }
        if (!need(5, "header marker")) return false;
        if (!std::equal(kMarker, kMarker + 4, in_.begin() + at)) {
            error(at, "unknown escape sequence " + hex(in_.subspan(at, 5)));
            return false;
        }
        const uint8_t last = arg(4);
        if (last != 0x06 && last != 0x05) error(at, format("header marker ends {:02X}", last));
        pos_ += 5;
        // The first marker in the stream is the job header, the later ones are page headers.
        if (!job_.job_header) {
            // The job header: marker then initialise.
            if (job_.leading_nuls != kJobFiller)
                error(0, format("job header has {} filler bytes, not {}", job_.leading_nuls, kJobFiller));
            if (!need(2, "initialise") || arg(5) != 0x1B || arg(6) != 0x40) {
                error(pos_, "job header marker not followed by 1B 40");
                return false;
            }
            pos_ += 2;
            job_.job_header = true;
            job_.marker_last = last;
            list(at, format("1B 7C 01 00 {:02X} 1B 40  job header", last));
            return true;
        }
        if (page_) {
            error(at, format("page {} not closed by a form feed", page_->number));
            // rows_ works for one page at a time, so the old page must get its blank rows before
            // begin_page.
            settle_page();
        }
        if (!afford(sizeof(Page), at, "the pages")) return false;
        rows_.begin_page();
        job_.pages.emplace_back();
        page_ = &job_.pages.back();
        page_->number = static_cast<int>(job_.pages.size());
        page_->offset = at;
        page_->marker_last = last;
        if (last != job_.marker_last) error(at, "page header marker differs from the job header's");
        // The colour byte does not carry over from the page before.
        colour_ = 0x10;
        list(at, format("1B 7C 01 00 {:02X}  page {} header", last, page_->number));
        return true;
    }
    case 'R':
        if (!need(3, "resolution") || !in_page(at, "resolution")) return false;
        page_->resolution = std::array<uint8_t, 2>{arg(1), arg(2)};
        // An unknown code is kept all the same. A vertical one makes v_dpi() 0, which parse_pass
        // refuses; a horizontal one on a two-head page makes set_bounds assume 2400.
        if (!dpi_of(arg(1)) || !dpi_of(arg(2))) error(at, "resolution operand out of range");
        list(at, format("R {:02X} {:02X}  resolution {}x{}", arg(1), arg(2), dpi_of(arg(1)), dpi_of(arg(2))));
        pos_ += 3;
        return true;
    case 'I': {
        if (!need(2, "colour mode") || !in_page(at, "colour mode")) return false;
        const uint8_t n = arg(1);
        if (n != 0x00 && n != 0x10 && n != 0x30 && n != 0x31) error(at, format("colour mode {:02X}", n));
        // Up to the first feed, pass or X origin the command belongs to the page header and sets
        // the page's own colour. Later ones are counted as changes, and either way the byte
        // applies to the passes that follow.
        if (page_->passes.empty() && page_->feeds == 0 && !page_->origin_x) {
            page_->colour = n;
            page_->plain_mono = plain_mono_byte(n);
        } else {
            ++page_->colour_commands;
        }
        colour_ = n;
        list(at, format("I {:02X}  colour mode ({}{})", n, plain_mono_byte(n) ? "mono" : "colour",
                             multi_level_byte(n) ? ", multi-level" : ""));
        pos_ += 2;
        return true;
    }
    case 'J':
        if (!need(2, "media sub-command") || !in_page(at, "media sub-command")) return false;
        if (arg(1) != 0x01 && arg(1) != 0x02 && arg(1) != 0x10) error(at, format("media sub-command {:02X}", arg(1)));
        // Fixed once the X origin has been seen; a later sub-command is checked and listed but not
        // kept.
        if (!page_->origin_x) page_->media_sub = arg(1);
        list(at, format("J {:02X}  media sub-command", arg(1)));
        pos_ += 2;
        return true;
    case 'M':
        if (!need(2, "compression") || !in_page(at, "compression")) return false;
        if (arg(1) != 0x06 && arg(1) != 0x07) error(at, format("compression {:02X}", arg(1)));
        page_->compression = arg(1);
        list(at, format("M {:02X}  records {}", arg(1), arg(1) == 0x07 ? "uncompressed" : "coded"));
        pos_ += 2;
        return true;
    case 'D':
        if (!need(2, "direction") || !in_page(at, "direction")) return false;
        if (arg(1) != 0x00 && arg(1) != 0xFF) error(at, format("direction {:02X}", arg(1)));
        page_->direction = arg(1);
        list(at, format("D {:02X}  {}", arg(1), arg(1) == 0 ? "bidirectional" : "one direction"));
        pos_ += 2;
        return true;
    case 'N':
        if (!need(3, "N command") || !in_page(at, "N command")) return false;
        if (arg(1) == 0x04) page_->thickness = arg(2);
        else if (arg(1) == 0x05) page_->medium = arg(2);
        else error(at, format("N sub-command {:02X}", arg(1)));
        list(at, format("N {:02X} {:02X}  {}", arg(1), arg(2), arg(1) == 4 ? "thickness" : "medium"));
        pos_ += 3;
        return true;
    case 'P':
        if (!need(4, "nozzles") || !in_page(at, "nozzles")) return false;
        if (arg(1) != 0x80) error(at, format("nozzle command starts {:02X}", arg(1)));
        if (page_->marker_last == 0x06 && arg(3) != 0x4A) error(at, "two-head nozzle command does not end at 74");
        if (page_->marker_last == kFourHeadMarker && (arg(3) > 149 || arg(2) > arg(3)))
            error(at, "four-head nozzle command names no rows of the 150");
        // First and last nozzle, both included. They are kept even after an error above;
        // parse_pass refuses a range that runs backwards.
        page_->nozzles = std::array<uint8_t, 3>{arg(1), arg(2), arg(3)};
        list(at, format("P {:02X} {:02X} {:02X}  nozzles {}..{}", arg(1), arg(2), arg(3), arg(2), arg(3)));
        pos_ += 4;
        return true;
    case 'T':
        if (!need(2, "tray") || !in_page(at, "tray")) return false;
        page_->tray = arg(1);
        list(at, format("T {:02X}  tray", arg(1)));
        pos_ += 2;
        return true;
    case 's':
        if (!need(2, "paper size") || !in_page(at, "paper size")) return false;
        if (arg(1) == 0xFF) {
            if (!need(4, "custom paper size")) return false;
            // Low byte first: FD 02 is 765, which is 8.5 inches. A paper code does not clear this
            // width, and paper() prefers it whichever came last.
            page_->paper_width_90 = static_cast<uint16_t>(arg(2) | (arg(3) << 8));
            list(at, format("s FF {:02X} {:02X}  custom paper, width {}/90 inch", arg(2), arg(3),
                                 *page_->paper_width_90));
            pos_ += 4;
        } else {
            page_->paper_code = arg(1);
            list(at, format("s {:02X}  paper code {}", arg(1), arg(1)));
            pos_ += 2;
        }
        return true;
    case 'S': {
        if (!need(9, "margins") || !in_page(at, "margins")) return false;
        std::array<int16_t, 4> m{};
        // Four signed 16-bit values, low byte first: F6 FF is -10.
        for (int i = 0; i < 4; ++i) m[i] = static_cast<int16_t>(arg(1 + 2 * i) | (arg(2 + 2 * i) << 8));
        page_->margins = m;
        list(at, format("S  margins top {} bottom {} left {} right {}", m[0], m[1], m[2], m[3]));
        pos_ += 9;
        return true;
    }
    case 'Y':
    case 'X':
        if (!need(3, "page origin") || !in_page(at, "page origin")) return false;
        if (arg(1) != 0 || arg(2) != 0) error(at, format("page origin {} is not 00 00", char(c)));
        (c == 'Y' ? page_->origin_y : page_->origin_x) = true;
        list(at, format("{} 00 00  page origin", char(c)));
        pos_ += 3;
        return true;
    case 'F': {
        if (!need(3, "feed") || !in_page(at, "feed")) return false;
        // Unsigned, low byte first, so the feed total never goes down: B0 04 is 1200, one inch.
        const int feed = arg(1) | (arg(2) << 8);
        page_->feed_total += feed;
        ++page_->feeds;
        pending_feed_ = true;
        feed_at_ = at;
        list(at, format("F {:02X} {:02X}  feed {} (total {})", arg(1), arg(2), feed, page_->feed_total));
        pos_ += 3;
        // Ends the reading, so one page cannot be fed on without limit.
        if (page_->feed_total > kPageLimit1200) {
            error(at, page_too_long(page_->number, page_->feed_total));
            return false;
        }
        return true;
    }
    case 'i':
        if (!need(2, "pass header") || !in_page(at, "pass")) return false;
        // The operand expected depends on the head layout. Any other ends the reading, because the
        // number of records after it would be unknown.
        if (arg(1) != (page_->marker_last == kFourHeadMarker ? kFourHeadPassHeader : 0xB1)) {
            error(at, format("pass header i {:02X}", arg(1)));
            return false;
        }
        pos_ += 2;
        pending_feed_ = false;
        return parse_pass(at);
    case 0x0C:
        if (!in_page(at, "form feed")) return false;
        page_->form_feed = true;
        list(at, format("0C  form feed, page {}: {} passes, {} blank, {} feeds, feed total {}", page_->number,
                             page_->passes.size(), page_->blank_passes, page_->feeds, page_->feed_total));
        // Must come while page_ still points to the page.
        settle_page();
        page_ = nullptr;
        ++pos_;
        return true;
    default:
        error(at, format("unknown command byte {:02X}", c));
        return false;
    }
}

void Parser::run() {
    read();
    // A page left open (the stream ended or stopped inside it) still gets its blank rows.
    settle_page();
}

void Parser::read() {
    while (pos_ < in_.size() && in_[pos_] == 0) ++pos_;
    job_.leading_nuls = pos_;
    // An empty stream ends here too, not just one of zero bytes alone.
    if (pos_ == in_.size()) {
        error(pos_, "no job header");
        return;
    }
    while (pos_ < in_.size()) {
        if (ended_) {
            error(pos_, "bytes after the job's reset");
            return;
        }
        // Leaves without the checks below, so a stream that broke off is not also blamed for an
        // unclosed page or a missing reset.
        if (!parse_command() || stop_) return;
    }
    // A feed as the last command has no next command to trigger its blank pass.
    if (pending_feed_) blank_pass();
    if (page_) error(pos_, format("page {} not closed by a form feed", page_->number));
    if (!job_.reset_at_end) error(pos_, "job not ended by 1B 40");
}

}  // namespace

// Appends the decoded bytes to `out`, which keeps what came before a failure. A command below 80
// is followed by that many bytes plus one to copy. Otherwise the low two bits give the unit size
// and the next five the count less one: 8D has size code 1 and count field 3, so a unit of 2 bytes
// is written 4 times.
bool decode_wordrun(std::span<const uint8_t> in, std::vector<uint8_t>& out, std::string* why) {
    std::size_t p = 0;
    while (p < in.size()) {
        const uint8_t c = in[p++];
        if (c < 0x80) {
            const std::size_t n = c + 1u;
            if (p + n > in.size()) {
                if (why) *why = format("literal of {} bytes runs past the record at {}", n, p - 1);
                return false;
            }
            out.insert(out.end(), in.begin() + p, in.begin() + p + n);
            p += n;
            continue;
        }
        const int size_code = c & 3;
        if (size_code == 2) {
            if (why) *why = format("repeat command {:02X} with unit size code 2", c);
            return false;
        }
        const std::size_t unit = size_code == 0 ? 1 : size_code == 1 ? 2 : 4;
        const int count = ((c >> 2) & 31) + 1;
        if (p + unit > in.size()) {
            if (why) *why = format("repeat unit runs past the record at {}", p - 1);
            return false;
        }
        // The unit `count` times over, grown once (byte by byte, these runs were most of the reading of a finest-mode
        // page); the unit is 1, 2 or 4 bytes, so a mask finds a byte's place in it.
        const std::size_t at = out.size(), n = unit * static_cast<std::size_t>(count);
        out.resize(at + n);
        // With a unit of 2 bytes, k = 5 gives 5 & 1 = 1, the unit's second byte.
        for (std::size_t k = 0; k < n; ++k) out[at + k] = in[p + (k & (unit - 1))];
        p += unit;
    }
    return true;
}

// Appends like decode_wordrun, but repeats single bytes only. A header below 80 copies that many
// bytes plus one; a header of 80 matches neither branch and is skipped.
bool decode_packbits(std::span<const uint8_t> in, std::vector<uint8_t>& out, std::string* why) {
    std::size_t p = 0;
    while (p < in.size()) {
        const uint8_t h = in[p++];
        if (h < 0x80) {
            const std::size_t n = h + 1u;
            if (p + n > in.size()) {
                if (why) *why = format("literal of {} bytes runs past the record", n);
                return false;
            }
            out.insert(out.end(), in.begin() + p, in.begin() + p + n);
            p += n;
        } else if (h > 0x80) {
            if (p >= in.size()) {
                if (why) *why = "run without its byte";
                return false;
            }
            // A header of FE repeats the next byte 257 - 254 = 3 times, and 81 gives the longest
            // run, 128.
            out.insert(out.end(), 257u - h, in[p++]);
        }
    }
    return true;
}

int Page::h_dpi() const {
    // On a four-head page the R command's first operand counts only when four_head_h_dpi has no
    // answer.
    if (marker_last == kFourHeadMarker && four_head_h_dpi(*this)) return four_head_h_dpi(*this);
    return resolution ? dpi_of((*resolution)[0]) : 0;
}
// 0 without a resolution command as well as for an unknown code, so it must be tested before
// anything is divided by it.
int Page::v_dpi() const { return resolution ? dpi_of((*resolution)[1]) : 0; }

// One past the lowest row with a dot in any plane, 0 for a page without dots. Each plane is
// searched upwards only as far as the best found so far: if cyan ends at row 9, black is not
// looked at above row 10.
std::size_t Page::inked_rows() const {
    std::size_t end = 0;
    for (int k = 0; k < kPlanes; ++k)
        for (std::size_t r = inked[k].size(); r > end; --r)
            if (inked[k][r - 1]) {
                end = r;
                break;
            }
    return end;
}

// Gives the page at least `rows` rows, with plane bytes once row_bytes is known. The budget is
// asked before the page's vectors grow, so a refusal leaves the page as it was. The cost of a row
// rises when row_bytes is set or a new blank step comes into use, which is why the quick way out
// compares cost as well as rows.
bool PageRows::ensure(Page& p, std::size_t rows, std::size_t limit, const Afford& afford) {
    // Most records land on rows the page has, with every vector in place and paid for.
    if (rows <= p.rows && capacity_ * (row_cost(p) + blank_.bytes_per_row()) <= taken_ &&
        (p.row_bytes == 0 || p.planes[kPlanes - 1].size() == p.rows * p.row_bytes))
        return true;
    // The row vectors grow by doubling, never past the page's limit, and the budget pays for the room they take.
    std::size_t room = capacity_;
    // With a limit of 6600, row 1001 at a capacity of 1000 makes room for 2000, and row 4001 at
    // 4000 for 6600, not 8000. The inner max lets a request above the limit through at its exact
    // size.
    if (rows > room) room = std::min(std::max(rows, 2 * room), std::max(rows, limit));
    const std::size_t need = room * (row_cost(p) + blank_.bytes_per_row());
    // Only the difference is paid, as taken_ covers the room bought earlier.
    if (need > taken_) {
        if (!afford(need - taken_)) return false;
        taken_ = need;
    }
    capacity_ = room;
    for (int k = 0; k < kPlanes; ++k) {
        p.writes[k].reserve(room);
        p.data[k].reserve(room);
        p.inked[k].reserve(room);
        if (p.row_bytes) p.planes[k].reserve(room * p.row_bytes);
    }
    if (rows > p.rows) {
        p.rows = rows;
        for (int k = 0; k < kPlanes; ++k) {
            p.writes[k].resize(rows, 0);
            p.data[k].resize(rows, 0);
            p.inked[k].resize(rows, 0);
        }
    }
    if (p.row_bytes)
        for (int k = 0; k < kPlanes; ++k) p.planes[k].resize(p.rows * p.row_bytes, 0);
    blank_.resize(p.rows, room);
    return true;
}

bool PageRows::lay_blank(Page& p, int plane, int64_t first_line, int64_t step_lines, int count, std::size_t limit,
                         const Afford& afford) {
    const int64_t pitch = 1200 / p.v_dpi();
    // The step is a whole number of rows, so the lines are all on the rows or all between them.
    if (count <= 0 || first_line % pitch != 0) return true;
    const int64_t skip = first_line < 0 ? (-first_line + step_lines - 1) / step_lines : 0;
    if (skip >= count) return true;
    const auto first = static_cast<std::size_t>((first_line + skip * step_lines) / pitch);
    const auto step = static_cast<std::size_t>(step_lines / pitch);
    if (first >= limit) return true;
    // Lines below the limit of the page are cut: with limit 10, first 1 and step 4, (9 + 3) / 4 =
    // 3 rows remain, 1, 5 and 9.
    const std::size_t n = std::min(static_cast<std::size_t>(count - skip), (limit - first + step - 1) / step);
    // Before ensure, so that bytes_per_row already includes this step's differences when the cost
    // is worked out.
    blank_.use(step);
    if (!ensure(p, first + (n - 1) * step + 1, limit, afford)) return false;
    blank_.lay(plane, first, step, n);
    return true;
}

// Closes the page's account. The blank rows go into the counts first, which also frees the
// differences; what remains is the rows at row_cost each, and the rest of taken_ returns to the
// budget. With 642-byte rows, a row costs (642 + 3) * 4 = 2580 bytes.
void PageRows::settle(Page& p, Budget& budget) {
    blank_.settle(p);
    trim_rows(p);
    const std::size_t held = p.rows * row_cost(p);
    if (taken_ > held) {
        budget.give(taken_ - held);
        taken_ = held;
    }
    capacity_ = p.rows;
}

void trim_rows(Page& page) {
    for (int k = 0; k < kPlanes; ++k)
        for (auto* v : {&page.planes[k], &page.writes[k], &page.data[k], &page.inked[k]}) v->shrink_to_fit();
}

// The smallest s with 2^s at least `step`: 1, 2, 4 and 8 give 0, 1, 2 and 3. settle() takes 2^s as
// the step again, so steps must be powers of two within kSteps.
int BlankRows::slot(std::size_t step) {
    int s = 0;
    while (s + 1 < kSteps && (std::size_t{1} << s) < step) ++s;
    return s;
}

void BlankRows::resize(std::size_t rows, std::size_t room) {
    rows_ = rows;
    for (int s = 0; s < kSteps; ++s)
        if (used_[s])
            for (auto& d : diff_[s]) {
                // The arrays are never shortened: lay() may have set the end of a run past the
                // rows so far, and that mark is needed if the page grows.
                d.reserve(room);
                if (d.size() < rows) d.resize(rows, 0);
            }
}

// Starts the arrays of a step at the present number of rows; a second call changes nothing, so
// runs already laid are kept.
void BlankRows::use(std::size_t step) {
    const int s = slot(step);
    if (used_[s]) return;
    used_[s] = true;
    for (auto& d : diff_[s]) d.assign(rows_, 0);
}

// Four bytes per plane for each step in use, so 16 a row for one step.
std::size_t BlankRows::bytes_per_row() const {
    std::size_t n = 0;
    for (bool u : used_) n += u ? kPlanes * sizeof(int32_t) : 0;
    return n;
}

// Marks a run by two changes, whatever its length: +1 at its first row, -1 one step past its last.
// Rows 1, 3 and 5 (first 1, step 2, count 3) are +1 at 1 and -1 at 7; settle() adds them up. The
// rows must have been made by PageRows::ensure, as a start beyond the array is ignored.
void BlankRows::lay(int plane, std::size_t first, std::size_t step, std::size_t count) {
    auto& d = diff_[slot(step)][plane];
    if (count == 0 || first >= d.size()) return;
    // The run ends one step past its last row, which may lie past the rows so far: the page may still grow there.
    const std::size_t end = first + count * step;
    if (end >= d.size()) d.resize(end + 1, 0);
    ++d[first];
    --d[end];
}

void BlankRows::settle(Page& page) {
    for (int s = 0; s < kSteps; ++s) {
        if (!used_[s]) continue;
        const std::size_t step = std::size_t{1} << s;
        for (int k = 0; k < kPlanes; ++k) {
            auto& d = diff_[s][k];
            // A running sum along each chain of rows `step` apart. Going upwards in r matters,
            // since d[r - step] must already be summed: with +1 at 1 and -1 at 7 and step 2, rows
            // 1, 3 and 5 become 1 and row 7 becomes 0.
            for (std::size_t r = step; r < d.size(); ++r) d[r] += d[r - step];
            auto& w = page.writes[k];
            // The two lengths may differ through end marks past the page or rows cut by
            // set_bounds. The sum is held at 255, as in land().
            for (std::size_t r = 0; r < std::min(d.size(), w.size()); ++r)
                w[r] = static_cast<uint8_t>(std::min<int32_t>(255, w[r] + d[r]));
            // Swapping with an empty vector releases the memory, where clear() would keep it.
            std::vector<int32_t>().swap(d);
        }
        used_[s] = false;
    }
    rows_ = 0;
}

// The job is returned even when the stream is broken; its errors tell whether it can be relied on.
Job decode_print_stream(std::span<const uint8_t> bytes, const DecodeOptions& opts) {
    Job job;
    Parser(bytes, opts, job).run();
    return job;
}

bool looks_like_print_stream(std::span<const uint8_t> bytes) {
    std::size_t p = 0;
    while (p < bytes.size() && bytes[p] == 0) ++p;
    // Accepts any number of zero bytes in front; the parser is the one to check their count. Five
    // bytes must be left because the marker has a fifth, whose value is not looked at.
    return bytes.size() - p >= 5 && std::equal(kMarker, kMarker + 4, bytes.begin() + p);
}

// A row is missing when no record, not even a blank one, reached it, and repeated when more than
// one data record did. A blank record over a data row (2 writes, 1 data) is neither. Rows past the
// end of the page's counts are missing.
Coverage coverage(const Page& page, int plane, std::size_t rows) {
    Coverage c;
    for (std::size_t r = 0; r < rows; ++r) {
        const int w = r < page.writes[plane].size() ? page.writes[plane][r] : 0;
        const int d = r < page.data[plane].size() ? page.data[plane][r] : 0;
        if (w == 0) {
            ++c.missing;
            c.first_missing = std::min(c.first_missing, r);
        } else if (d > 1) {
            ++c.repeated;
            c.first_repeated = std::min(c.first_repeated, r);
        }
    }
    return c;
}

// Follows plain_mono, which each pass sets anew, so on a page of mixed passes the last one
// decides.
std::vector<int> printed_planes(const Page& page) {
    if (page.plain_mono) return {kBlack};
    return {kCyan, kMagenta, kYellow, kBlack};
}

}  // namespace streamdump::print
