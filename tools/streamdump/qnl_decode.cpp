// Independent decoder of the QNL print command stream.
#include "qnl_decode.h"

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include "print_png.h"

namespace streamdump::qnl {

namespace {

using print::Job;
using print::Page;
using print::kBlack;
using print::kCyan;
using print::kMagenta;
using print::kYellow;
using print::kPlanes;
// printf-style text of a message.
[[gnu::format(printf, 1, 2)]] std::string format(const char* f, ...) {
    // Text beyond 255 characters is cut by vsnprintf, not overrun. Messages that pass through here
    // twice, as in error(), are cut to that length with their offset prefix included.
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

constexpr uint8_t kEscape[5] = {0x1B, 0x7C, 0x01, 0x00, 0x04};
constexpr int kNozzles = 75;
constexpr int64_t kPitch = 16;
constexpr int64_t kFirstHead = -1200;
constexpr int64_t kSecondHead = -1192;

// The two tests overlap: mode 30 is both black only and two bits a dot, 31 is two bits in colour,
// 00 is one bit black.
bool blackOnlyByte(uint8_t n) { return n == 0x00 || n == 0x30; }
bool multiLevelByte(uint8_t n) { return n == 0x30 || n == 0x31; }

// Zero stands for an unknown code, and callers must test for it before they divide by the result.
int dpiOf(uint8_t code) {
    switch (code) {
    case 0: return 150;
    case 1: return 300;
    case 2: return 600;
    case 3: return 1200;
    case 4: return 2400;
    default: return 0;
    }
}

// Reads the stream in one forward sweep: read() calls command() until the reset, a fatal fault or
// stop_. Mode commands change the members below, feeds move the page's feed_total, and a pass
// turns both into paper lines, on which land() puts each record. A command returns false when the
// position of the next one can no longer be known or reading must end; faults that leave the
// position known are recorded and reading goes on.
class Parser {
public:
    Parser(std::span<const uint8_t> in, bool keep, std::FILE* listingOut, Budget& budget, Job& job)
        : in_(in), keep_(keep), listingOut_(listingOut), budget_(budget), job_(job) {}
    void run();

private:
    std::span<const uint8_t> in_;
    bool keep_;
    std::FILE* listingOut_;
    Budget& budget_;
    Job& job_;
    std::size_t pos_ = 0;
    // Points at the last element of job_.pages, null between pages. Adding a page can move the
    // vector's storage, so the pointer has to be taken again after each push_back.
    Page* page_ = nullptr;
    // Mode commands of the job header, in force on every page.
    std::optional<std::array<uint8_t, 2>> resolution_;
    std::optional<uint8_t> compression_, direction_, thickness_, medium_;
    std::optional<std::array<uint8_t, 3>> nozzles_;
    uint8_t colour_ = 0x10;
    int headerSteps_ = 0;          // escape, initialise, escape: the job header's opening
    bool headerFeedOpen_ = false;  // the page header's own feed may follow its X command
    // Set by a feed and cleared by the pass that follows it, or by blankPass() when another
    // command or the end of the stream comes first.
    bool pendingFeed_ = false;
    bool ended_ = false;
    bool stop_ = false;             // out of budget, too many errors or too long a page: nothing more is read
    print::PageRows rows_;          // the current page's rows, paid for from the budget
    std::size_t feedAt_ = 0;        // offset of the last feed
    // Decoded bytes of the latest data record. A blank record leaves the old bytes in place, so
    // they mean something only when the record's blank flag is false.
    std::vector<uint8_t> scratch_;

    // Checks that n bytes remain from pos_ and does not move it. It has to come before any read of
    // an operand.
    bool need(std::size_t n, const char* what) {
        if (pos_ + n <= in_.size()) return true;
        error(pos_, format("truncated %s (needs %zu bytes, %zu left)", what, n, in_.size() - pos_));
        return false;
    }
    void error(std::size_t at, const std::string& msg) {
        if (stop_ && job_.errors.size() >= print::kMaxErrors) return;
        // The last free place in the list goes to the closing message, which takes the place of
        // the error that would have filled it. Reading then stops, and further errors are dropped.
        if (job_.errors.size() + 1 >= print::kMaxErrors) {
            job_.errors.push_back(format("offset %zu: too many errors, the rest of the stream is not read", at));
            stop_ = true;
            return;
        }
        job_.errors.push_back(format("offset %zu: %s", at, msg.c_str()));
    }
    void list(std::size_t at, const std::string& text) {
        if (!keep_ || stop_) return;
        std::string line = format("%8zu  %s", at, text.c_str());
        // A line written straight to the file is not held in memory and costs no budget; a kept
        // line is paid for before it is stored.
        if (listingOut_)
            std::fprintf(listingOut_, "%s\n", line.c_str());
        else if (afford(string_cost(line), at, "the listing"))
            job_.listing.push_back(std::move(line));
    }
    // Takes `bytes` from the budget, or records why not and stops the reading.
    bool afford(std::size_t bytes, std::size_t at, const std::string& what) {
        // Once reading has stopped, later requests fail silently, so one shortage does not give a
        // chain of messages.
        if (stop_) return false;
        if (budget_.take(bytes)) return true;
        error(at, budget_.refusal(what, bytes));
        stop_ = true;
        return false;
    }
    bool affordRows(std::size_t bytes, std::size_t at) {
        return afford(bytes, at, format("the rows of page %d", page_->number));
    }
    // Rows of the current page's resolution that a page may reach: the page limit.
    std::size_t rowsLimit() const { return static_cast<std::size_t>(kPageLimit1200 / (1200 / page_->v_dpi())); }
    bool inPage(std::size_t at, const char* what) {
        if (page_) return true;
        error(at, format("%s outside a page", what));
        return false;
    }
    int64_t lineOffset() const { return resolution_ && (*resolution_)[1] == 3 ? 7 : 0; }
    // Passes land on rows of the resolution in force, which must divide the feed unit.
    bool usableResolution() const {
        // Of the known codes, 150, 300, 600 and 1200 divide 1200 evenly. 2400 is refused here
        // although dpiOf knows it, since its rows would be less than one line apart. The zero test
        // must come first, or the remainder would divide by zero.
        const int v = resolution_ ? dpiOf((*resolution_)[1]) : 0;
        return v != 0 && 1200 % v == 0;
    }
    void read();
    bool command();
    // A pass (with data or without) whose first nozzle of `plane` lies on page line `top`.
    void passOver(int plane, int64_t top) {
        // The latest pass is kept apart for each of the 16 line positions within a nozzle pitch.
        // The second remainder brings negative lines into 0 to 15: line -1192 gives -8, then 8.
        // coverage() later looks up a row's line in the same way.
        int64_t& last = page_->last_pass_top[plane][((top % kPitch) + kPitch) % kPitch];
        last = std::max(last, top);
    }
    void layBlank(int plane, int64_t firstLine, int count);
    // A complete page: its blank rows counted, the room its rows no longer need given back.
    void settlePage() {
        if (page_) rows_.settle(*page_, budget_);
    }
    bool pass(std::size_t at);
    void blankPass();
    bool record(std::size_t at, int rec, bool& blank);
    void land(int plane, int64_t line, bool blank, std::size_t at);
    bool ensureRows(std::size_t rows, std::size_t at);
};

bool Parser::ensureRows(std::size_t rows, std::size_t at) {
    return rows_.ensure(*page_, rows, rowsLimit(), [&](std::size_t bytes) { return affordRows(bytes, at); });
}

// Lays the blank records of a pass without data for one plane: `count` page lines a nozzle pitch apart from
// `firstLine`.
void Parser::layBlank(int plane, int64_t firstLine, int count) {
    // A blank pass has no bytes of its own in the stream, so a refusal is reported at the offset
    // of the feed it stands for.
    rows_.lay_blank(*page_, plane, firstLine, kPitch, count, rowsLimit(),
                    [&](std::size_t bytes) { return affordRows(bytes, feedAt_); });
}

// Puts one record on its row. A blank one counts as a write and no more, while a data record is
// also counted as data and merged into the plane. Lines above the page or between rows are normal
// for empty records, so they are faults only when they carry dots. With a feed of 0, for example,
// even nozzle 74 of the first head is at 74 x 16 - 1200 = -16.
void Parser::land(int plane, int64_t line, bool blank, std::size_t at) {
    Page& p = *page_;
    const int64_t pitch = 1200 / p.v_dpi();
    // The blank flag must be tested first, because the buffer may still hold the dots of an
    // earlier record.
    const bool dot = !blank && std::any_of(scratch_.begin(), scratch_.end(), [](uint8_t b) { return b != 0; });
    if (line < 0 || line % pitch != 0) {
        if (dot) error(at, format("dots on page line %lld of plane %d, above the page or between rows", static_cast<long long>(line), plane));
        return;
    }
    const auto row = static_cast<std::size_t>(line / pitch);
    // Rows beyond the page limit are not kept: blank ones are passes that finish a page, dots there are an error.
    if (row >= rowsLimit()) {
        if (dot)
            error(at, format("dots on row %zu, beyond the %lld inches a page may take", row,
                             static_cast<long long>(kPageLimit1200 / 1200)));
        return;
    }
    if (!ensureRows(row + 1, at)) return;
    // Both counters stop at 255 rather than wrap to 0, which coverage() would take for a row never
    // written.
    if (p.writes[plane][row] < 255) ++p.writes[plane][row];
    if (blank) return;
    if (p.data[plane][row] < 255) ++p.data[plane][row];
    uint8_t* dst = p.planes[plane].data() + row * p.row_bytes;
    // Dots are added to those already there, so a row printed twice shows the ink of both records.
    // The loop relies on record() having brought the buffer to exactly row_bytes.
    for (std::size_t i = 0; i < p.row_bytes; ++i) dst[i] |= scratch_[i];
    if (dot) p.inked[plane][row] = 1;
}

// Reads one record at pos_. On true, either blank is set or scratch_ holds a full row. False ends
// the pass and, through command(), the whole reading.
bool Parser::record(std::size_t at, int rec, bool& blank) {
    if (!need(1, "raster record")) return false;
    const uint8_t b = in_[pos_];
    if (b == 'Z') {
        ++pos_;
        blank = true;
        return true;
    }
    if (b != 'G') {
        error(pos_, format("raster record expected, found %02X (pass at %zu, record %d)", b, at, rec));
        return false;
    }
    if (!need(3, "raster record header")) return false;
    // The length is little endian, and in the coded modes its top bit marks data stored raw. The
    // bytes 05 80 give 8005, five raw bytes. Under compression 07 all 16 bits are length and the
    // data is raw in any case.
    const uint16_t L = static_cast<uint16_t>(in_[pos_ + 1] | (in_[pos_ + 2] << 8));
    const std::size_t recAt = pos_;
    pos_ += 3;
    // Without a compression command the data is read as word-run. So is any operand other than 02
    // and 07, even one reported as unknown.
    const uint8_t comp = compression_.value_or(0x06);
    const bool coded = comp != 0x07;
    const bool raw = !coded || (L & 0x8000);
    const std::size_t n = coded ? (L & 0x7FFF) : L;
    if (!need(n, "raster record data")) return false;
    const auto body = in_.subspan(pos_, n);
    pos_ += n;
    scratch_.clear();
    if (raw) {
        scratch_.assign(body.begin(), body.end());
    } else {
        std::string why;
        const bool ok = comp == 0x02 ? print::decode_packbits(body, scratch_, &why)
                                     : print::decode_wordrun(body, scratch_, &why);
        if (!ok) {
            error(recAt, "bad coded record: " + why);
            // Half-decoded bytes are thrown away. If the page's row width is already known, the
            // record then fails the length check below and becomes a row of zeros, so the pass
            // stays in step.
            scratch_.clear();
        }
    }
    Page& p = *page_;
    // The page's first data record sets the row width for all that follow. Until then it is 0 and
    // rows made by blank records have no width.
    if (p.row_bytes == 0) {
        p.row_bytes = scratch_.size();
        if (p.row_bytes == 0) {
            error(recAt, "data record of length 0");
            return false;
        }
        // A row is at most the widest paper at the page's dot pitch, two bits a dot (with a margin for the rounding
        // of a row to whole 16-dot groups): the first record may not make every row of the page longer.
        const int hdpi = dpiOf((*resolution_)[0]) ? dpiOf((*resolution_)[0]) : 2400;
        // Computed in dots, then two bits each, then bytes. For a paper 9600 units wide at 600 dpi
        // that would be (4800 + 32) x 2 / 8 = 1208 bytes.
        const std::size_t widest = (static_cast<std::size_t>(kWidestPaper1200) * hdpi / 1200 + 32) * 2 / 8;
        if (p.row_bytes > widest) {
            error(recAt, format("record decodes to %zu bytes, longer than a row of the widest paper (%zu bytes at %d dpi)",
                                p.row_bytes, widest, hdpi));
            // The refused width is taken back so that the page does not go on to the summary with
            // it.
            p.row_bytes = 0;
            return false;
        }
        // Rows that blank records made earlier are asked for again, now that a row has a width to
        // pay for.
        if (!ensureRows(p.rows, recAt)) return false;
    }
    if (scratch_.size() != p.row_bytes) {
        error(recAt, format("record decodes to %zu bytes, the page's rows are %zu bytes", scratch_.size(), p.row_bytes));
        // The row is cut or filled with zeros to the page's width, so that land() can merge it
        // without running past either buffer.
        scratch_.resize(p.row_bytes, 0);
    }
    blank = false;
    return true;
}

// A feed that no pass follows may stand for a pass without a dot: its slots are blank rows.
void Parser::blankPass() {
    // Cleared before the checks, so the feed is used up even when no blank pass can be laid for
    // it.
    pendingFeed_ = false;
    if (!page_ || stop_ || !nozzles_ || !usableResolution()) return;
    Page& p = *page_;
    const int first = (*nozzles_)[1];
    const int used = kNozzles - first;
    const int64_t top = p.feed_total + kPitch * first + lineOffset();
    if (blackOnlyByte(colour_)) {
        passOver(kBlack, top + kSecondHead);
        layBlank(kBlack, top + kSecondHead, used);
    } else {
        for (int plane : {kCyan, kMagenta}) {
            passOver(plane, top + kFirstHead);
            layBlank(plane, top + kFirstHead, used);
        }
        for (int plane : {kBlack, kYellow}) {
            passOver(plane, top + kSecondHead);
            layBlank(plane, top + kSecondHead, used);
        }
    }
    ++p.blank_passes;
}

// Reads the records that follow a pass command. A colour pass alternates the heads slot by slot,
// cyan and magenta from the first, then black and yellow from the second. A black-only pass has
// one record per nozzle. With all 75 nozzles that is 300 records in colour and 75 in black.
bool Parser::pass(std::size_t at) {
    Page& p = *page_;
    if (!nozzles_ || !usableResolution()) {
        error(at, "pass without nozzle command or without a resolution of 150 to 1200 rows per inch");
        return false;
    }
    const int first = (*nozzles_)[1];
    if (first >= kNozzles) {
        error(at, "nozzle command names no nozzle");
        return false;
    }
    const int used = kNozzles - first;
    const bool mono = blackOnlyByte(colour_);
    p.plain_mono = mono;
    // Raised to 2 by a pass in a two-bit mode and not lowered again by a later one-bit pass on the
    // same page.
    if (multiLevelByte(colour_)) p.bits_per_dot = 2;
    print::PassInfo info;
    info.offset = at;
    info.feed = p.feed_total;
    const int64_t top = p.feed_total + kPitch * first + lineOffset();
    // The tops are noted before any record is read, so a pass that breaks off still counts as
    // having gone over its lines.
    if (mono) {
        passOver(kBlack, top + kSecondHead);
    } else {
        for (int plane : {kCyan, kMagenta}) passOver(plane, top + kFirstHead);
        for (int plane : {kBlack, kYellow}) passOver(plane, top + kSecondHead);
    }
    const int slots = mono ? used : 2 * used;
    for (int s = 0; s < slots; ++s) {
        // Even slots belong to the first head, and two slots share a nozzle number. Slot 3 is the
        // second head at n = 1: feed + 16 x (first + 1) - 1192, plus the offset of the finest
        // pitch.
        const bool firstHead = !mono && s % 2 == 0;
        const int n = mono ? s : s / 2;
        const int64_t line =
            p.feed_total + kPitch * (first + n) + (firstHead ? kFirstHead : kSecondHead) + lineOffset();
        for (int r = 0; r < (mono ? 1 : 2); ++r) {
            // Taken before record() moves pos_, so a fault found in land() names the start of the
            // record.
            const std::size_t recAt = pos_;
            bool blank = false;
            if (!record(at, info.records, blank)) return false;
            ++info.records;
            if (!blank) ++info.data_records;
            const int plane = mono ? kBlack : firstHead ? (r == 0 ? kCyan : kMagenta) : (r == 0 ? kBlack : kYellow);
            land(plane, line, blank, recAt);
            // land() returns nothing, so a budget that ran out inside it shows up only through
            // stop_.
            if (stop_) return false;
        }
    }
    list(at, format("69 B1  pass %zu at feed %lld: %d records, %d with data", p.passes.size() + 1,
                    static_cast<long long>(p.feed_total), info.records, info.data_records));
    if (!afford(sizeof(print::PassInfo), at, "the passes")) return false;
    p.passes.push_back(info);
    return true;
}

bool Parser::command() {
    const std::size_t at = pos_;
    const uint8_t c = in_[pos_];
    // Must run before the command takes effect: the blank pass has to use the colour, nozzles,
    // resolution and page in force at its feed. With two feeds in a row, the first is laid at its
    // own total before the second adds to it.
    if (pendingFeed_ && c != 0x69) blankPass();
    // Counts from the command's first byte, not from pos_, so operands can still be read after
    // simple() has moved on.
    auto arg = [&](std::size_t i) { return in_[at + i]; };
    auto simple = [&](std::size_t n, const char* what) {
        if (!need(n, what)) return false;
        pos_ += n;
        return true;
    };
    switch (c) {
    case 0x1B:
        if (!need(2, "escape")) return false;
        // The same two bytes mean initialise until the job header is complete, and the closing
        // reset afterwards.
        if (arg(1) == 0x40) {
            pos_ += 2;
            if (!job_.job_header) {
                if (headerSteps_ != 1) error(at, "initialise out of place in the job header");
                headerSteps_ = 2;
                list(at, "1B 40  initialise");
                return true;
            }
            if (page_) {
                error(at, format("reset inside page %d (no form feed)", page_->number));
                settlePage();
                page_ = nullptr;
            }
            list(at, "1B 40  reset");
            job_.reset_at_end = true;
            ended_ = true;
            return true;
        }
        if (!need(5, "header escape")) return false;
        if (!std::equal(kEscape, kEscape + 5, in_.begin() + at)) {
            error(at, "unknown escape");
            return false;
        }
        pos_ += 5;
        job_.marker_last = 0x04;
        list(at, "1B 7C 01 00 04  header escape");
        if (job_.job_header) {
            // The header is complete at the escape that follows an initialise. An escape without
            // one before it starts the sequence at step 1 again.
            error(at, "header escape after the job header");
        } else if (headerSteps_ == 2) {
            job_.job_header = true;
        } else {
            headerSteps_ = 1;
        }
        return true;
    case 0x52:
        if (!simple(3, "resolution")) return false;
        // An unknown operand is reported but still comes into force; a vertical one is then
        // refused at the next pass by usableResolution().
        resolution_ = {arg(1), arg(2)};
        // Inside a page the new resolution is the page's from here on (its rows are counted in it).
        if (page_) page_->resolution = resolution_;
        if (!dpiOf(arg(1)) || !dpiOf(arg(2))) error(at, "resolution operand out of range");
        list(at, format("52 %02X %02X  resolution %dx%d", arg(1), arg(2), dpiOf(arg(1)), dpiOf(arg(2))));
        return true;
    case 0x49:
        if (!simple(2, "colour mode")) return false;
        if (arg(1) != 0x00 && arg(1) != 0x10 && arg(1) != 0x30 && arg(1) != 0x31)
            error(at, format("colour mode %02X unknown", arg(1)));
        // Passes read this member, so a change inside a page applies from the next pass on. The
        // page itself records just the number of such commands.
        colour_ = arg(1);
        if (page_) {
            ++page_->colour_commands;
        }
        list(at, format("49 %02X  colour mode", arg(1)));
        return true;
    case 0x4D:
        if (!simple(2, "compression")) return false;
        compression_ = arg(1);
        if (arg(1) != 0x02 && arg(1) != 0x06 && arg(1) != 0x07) error(at, "compression operand unknown");
        list(at, format("4D %02X  compression", arg(1)));
        return true;
    case 0x44:
        if (!simple(2, "direction")) return false;
        direction_ = arg(1);
        list(at, format("44 %02X  direction", arg(1)));
        return true;
    case 0x4E:
        if (!simple(3, "N command")) return false;
        if (arg(1) == 0x04) thickness_ = arg(2);
        else if (arg(1) == 0x05) medium_ = arg(2);
        else error(at, "N command kind unknown");
        list(at, format("4E %02X %02X  %s", arg(1), arg(2), arg(1) == 4 ? "thickness" : "medium"));
        return true;
    case 0x50:
        if (!simple(4, "nozzles")) return false;
        // The second operand is the first nozzle used, and the last is fixed at 74. 50 80 05 4A
        // leaves nozzles 5 to 74, 70 in all.
        if (arg(1) != 0x80 || arg(3) != 0x4A || arg(2) > 0x4A) error(at, "nozzle command malformed");
        nozzles_ = {arg(1), arg(2), arg(3)};
        list(at, format("50 80 %02X 4A  nozzles %d..74", arg(2), arg(2)));
        return true;
    case 0x00: {
        if (!simple(3, "page start")) return false;
        if (arg(1) != 0x54) {
            error(at, "page start expected");
            return false;
        }
        if (page_) error(at, format("page start inside page %d", page_->number));
        // The open page must be settled before begin_page() below, because rows_ serves one page
        // at a time, and before page_ moves to the new one.
        settlePage();
        if (!job_.job_header) error(at, "page before the job header");
        if (!afford(sizeof(Page), at, "the pages")) return false;
        rows_.begin_page();
        Page pg;
        pg.number = static_cast<int>(job_.pages.size()) + 1;
        pg.offset = at;
        pg.marker_last = 0x04;
        // The page starts with copies of the settings in force.
        pg.resolution = resolution_;
        pg.colour = colour_;
        pg.compression = compression_;
        pg.direction = direction_;
        pg.thickness = thickness_;
        pg.medium = medium_;
        pg.nozzles = nozzles_;
        pg.tray = arg(2);
        job_.pages.push_back(std::move(pg));
        page_ = &job_.pages.back();
        list(at, format("00 54 %02X  page %d start", arg(2), page_->number));
        return true;
    }
    case 0x73:
        // Two bytes are checked first because the second decides the length: FF is followed by a
        // 16-bit width, low byte first, and any other value is the paper code itself.
        if (!inPage(at, "paper size") || !need(2, "paper size")) return false;
        if (arg(1) == 0xFF) {
            if (!simple(4, "paper width")) return false;
            page_->paper_width_90 = static_cast<uint16_t>(arg(2) | (arg(3) << 8));
            list(at, format("73 FF  paper width %u/90 inch", unsigned{*page_->paper_width_90}));
        } else {
            pos_ += 2;
            page_->paper_code = arg(1);
            list(at, format("73 %02X  paper", arg(1)));
        }
        return true;
    case 0x59:
    case 0x58:
        if (!inPage(at, "origin") || !simple(3, "origin")) return false;
        (c == 0x59 ? page_->origin_y : page_->origin_x) = true;
        // Papers that start lower on the sheet get a feed of their own right after the origins; it moves the page
        // origin, not the passes.
        if (c == 0x58 && page_->paper_code) {
            switch (*page_->paper_code) {
            case 0x05: case 0x06: case 0x0A: case 0x0C: case 0x0D: case 0x12: case 0x15: case 0x16:
                headerFeedOpen_ = true;
                break;
            default: break;
            }
        }
        list(at, format("%02X %02X %02X  origin %s", c, arg(1), arg(2), c == 0x59 ? "Y" : "X"));
        return true;
    case 0x46: {
        if (!inPage(at, "feed") || !simple(3, "feed")) return false;
        // Low byte first: 46 B0 04 is a feed of 1200, one inch. The amount cannot be negative, so
        // feed_total never goes back up the page.
        const int amount = arg(1) | (arg(2) << 8);
        // The header's own feed is listed but neither added to feed_total nor left pending, so it
        // moves no pass and makes no blank one.
        if (headerFeedOpen_) {
            headerFeedOpen_ = false;
            list(at, format("46  top feed %d", amount));
            return true;
        }
        page_->feed_total += amount;
        ++page_->feeds;
        pendingFeed_ = true;
        feedAt_ = at;
        list(at, format("46  feed %d (total %lld)", amount, static_cast<long long>(page_->feed_total)));
        if (page_->feed_total > kPageLimit1200) {
            error(at, page_too_long(page_->number, page_->feed_total));
            return false;
        }
        return true;
    }
    case 0x69:
        if (!inPage(at, "pass") || !simple(2, "pass")) return false;
        if (arg(1) != 0xB1) {
            error(at, "pass command malformed");
            return false;
        }
        headerFeedOpen_ = false;
        // Cleared so that the feed before this pass is not laid as a blank pass as well.
        pendingFeed_ = false;
        return pass(at);
    case 0x0C:
        ++pos_;
        // A stray form feed is an error, but its length is known, so reading goes on after it.
        if (!inPage(at, "form feed")) return true;
        page_->form_feed = true;
        list(at, format("0C  form feed, page %d ends", page_->number));
        settlePage();
        page_ = nullptr;
        return true;
    default:
        // The length of an unknown command is unknown too, so there is no way to find the next one
        // and reading ends.
        error(at, format("unknown command byte %02X", c));
        return false;
    }
}

void Parser::run() {
    read();
    // A page left open (the stream ended or stopped inside it) still gets its blank rows.
    settlePage();
}

void Parser::read() {
    while (pos_ < in_.size() && in_[pos_] == 0) ++pos_;
    job_.leading_nuls = pos_;
    // A wrong amount of filler is reported and the job is read all the same.
    if (job_.leading_nuls != 2000) error(0, format("%zu filler bytes before the job header, 2000 expected", pos_));
    while (pos_ < in_.size() && !ended_) {
        // The permission lasts for one command: unless the byte right after the X origin starts a
        // feed, it lapses here.
        headerFeedOpen_ = headerFeedOpen_ && in_[pos_] == 0x46;
        // Leaving here skips the checks on the end of the job, so a stream given up half-way is
        // not also blamed for a missing form feed or reset.
        if (!command() || stop_) return;
    }
    if (pendingFeed_) blankPass();
    if (page_) error(pos_, format("page %d has no form feed", page_->number));
    if (!ended_) error(pos_, "no reset at the end of the job");
    if (pos_ < in_.size()) error(pos_, "bytes after the reset");
}

// Page 2 of 3 for "job.png" is "job-2.png"; a single page keeps the name as given.
std::string pngName(const std::string& out, std::size_t page, std::size_t pages) {
    if (pages == 1) return out;
    std::string base = out;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    return base + "-" + std::to_string(page) + ".png";
}

}  // namespace

bool looks_like_qnl(std::span<const uint8_t> bytes) {
    std::size_t p = 0;
    while (p < bytes.size() && bytes[p] == 0) ++p;
    // The length test comes first, so an empty, all-NUL or very short input gives false without a
    // read past its end. The final 04 of the escape tells this stream from a QR6 job, which has 03
    // there.
    return bytes.size() - p >= 5 && std::equal(kEscape, kEscape + 5, bytes.begin() + p);
}

Job decode_qnl_stream(std::span<const uint8_t> bytes, bool keep_listing, Budget* budget, std::FILE* listing_out) {
    Job job;
    Budget own;
    // Faults are not returned apart from the job: they are in its errors, next to whatever pages
    // were read up to that point.
    Parser(bytes, keep_listing, listing_out, budget ? *budget : own, job).run();
    return job;
}

// Looks for rows the passes left out and rows that got data twice. A row nobody wrote may be plain
// white space, so it counts as missing only with ink within one nozzle pitch both above and below
// it, and with a later pass on the same line position starting further down. Repeats count data
// records alone, since blank records may overlap freely.
print::Coverage coverage(const Page& page, int plane) {
    print::Coverage c;
    const std::size_t rows = std::min(page.inked_rows(), page.rows);
    // At 600 rows per inch this is 16 x 600 / 1200 = 8 rows, at 150 it is 2.
    if (rows == 0 || page.v_dpi() <= 0) return c;
    // Rows one nozzle pitch (16/1200 inch) spans at the page's row pitch.
    const std::size_t pitch = std::max<std::size_t>(1, static_cast<std::size_t>(kPitch) * page.v_dpi() / 1200);
    auto inked = [&](std::size_t r) { return r < page.inked[plane].size() && page.inked[plane][r]; };
    // The nearest inked row at or below each row, found from the bottom up; the nearest above is kept on the way down.
    std::vector<std::size_t> next(rows + 1, SIZE_MAX);
    // The extra element at the end stays SIZE_MAX, meaning no ink below, so next[r + 1] can be
    // read for the last row too.
    for (std::size_t r = rows; r-- > 0;) next[r] = inked(r) ? r : next[r + 1];
    std::size_t above = SIZE_MAX;  // the last inked row above the current one
    for (std::size_t r = 0; r < rows; ++r) {
        const int w = r < page.writes[plane].size() ? page.writes[plane][r] : 0;
        const int d = r < page.data[plane].size() ? page.data[plane][r] : 0;
        if (w == 0) {
            const bool inkAbove = above != SIZE_MAX && r - above <= pitch;
            const bool inkBelow = next[r + 1] != SIZE_MAX && next[r + 1] - r <= pitch;
            // The passes on the row's lines between nozzles went on below it: they left it out.
            const auto line = static_cast<int64_t>(r * static_cast<std::size_t>(1200 / page.v_dpi()));
            const bool passedOver = page.last_pass_top[plane][line % kPitch] > line;
            if (inkAbove && inkBelow && passedOver) {
                ++c.missing;
                c.first_missing = std::min(c.first_missing, r);
            }
        } else if (d > 1) {
            ++c.repeated;
            c.first_repeated = std::min(c.first_repeated, r);
        }
        // Updated after the checks, so above names a row strictly over the one being judged.
        if (inked(r)) above = r;
    }
    return c;
}

int dump_qnl_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out) {
    static const char* kNames[kPlanes] = {"cyan", "magenta", "yellow", "black"};
    Budget own(opts.budget_bytes);
    Budget& budget = opts.budget ? *opts.budget : own;
    // The listing goes to out while the stream is decoded, ahead of the page summaries. The keep
    // flag must be true even so, because list() writes nothing without it.
    Job job = decode_qnl_stream(bytes, true, &budget, out);
    for (const Page& p : job.pages) {
        const std::size_t rows = p.inked_rows();
        std::fprintf(out, "page %d: %dx%d dpi, %zu passes, %zu-byte rows, %zu rows down to the last dot\n", p.number,
                     p.h_dpi(), p.v_dpi(), p.passes.size(), p.row_bytes, rows);
        for (int k : print::printed_planes(p)) {
            const print::Coverage c = coverage(p, k);
            // Added to the decoder's errors so that either kind of fault gives status 1.
            if (c.missing)
                job.errors.push_back(format("page %d: %zu %s rows never printed, the first is row %zu", p.number, c.missing,
                                            kNames[k], c.first_missing));
            if (c.repeated)
                job.errors.push_back(format("page %d: %zu %s rows printed more than once, the first is row %zu",
                                            p.number, c.repeated, kNames[k], c.first_repeated));
        }
    }
    int status = 0;
    for (const auto& e : job.errors) {
        std::fprintf(stderr, "streamdump: %s\n", e.c_str());
        status = 1;
    }
    if (!opts.png_out.empty()) {
        for (const Page& p : job.pages) {
            // A page without dots is noted and passed over; it does not change the exit status.
            if (p.inked_rows() == 0) {
                std::fprintf(out, "page %d: no dots, no image\n", p.number);
                continue;
            }
            std::string why, note;
            const std::string name = pngName(opts.png_out, static_cast<std::size_t>(p.number), job.pages.size());
            const bool written =
                print::write_preview(p, opts.scale, print::Proportions::kKeptAboveOne, budget, name, &why, &note);
            if (!note.empty()) std::fprintf(stderr, "streamdump: page %d: %s\n", p.number, note.c_str());
            if (!written) {
                std::fprintf(stderr, "streamdump: page %d: %s\n", p.number, why.c_str());
                // A failed preview outranks a faulty stream: 2 is returned at once and the
                // remaining pages are not drawn.
                return 2;
            }
        }
    }
    return status;
}

}  // namespace streamdump::qnl
