/*
 * Checks a fax job byte by byte, lists its commands and turns its T.4 pages into PNG files.
 * parse_fax_stream splits the input into a Job of commands, dial numbers and page data;
 * dump_fax_stream prints each command through describe, decodes each page on the way and writes
 * the images last, only if the whole stream was sound. One memory budget is shared by parsing and
 * decoding, so a stream with very many commands or lines is refused instead of using up memory.
 */
#include "fax_stream.h"

#include <string_view>

#include "png_image.h"

namespace streamdump::fax {

namespace {

// The length is given because a view made from the bare literal would stop at the NUL and be
// empty, and an empty view matches anywhere.
constexpr std::string_view kBegin("\x00", 1);
constexpr std::string_view kEnter = "\x1b%-12345X@PJL\n";
constexpr std::string_view kLanguage = "@PJL ENTER LANGUAGE=FCL\n";
constexpr std::string_view kResolution = "\x1bRESOLUTION[FINE]\n";
// The literal is split because C is a hex digit and would be read as part of the \x1b escape; the
// D of DIALNUM needs the same.
constexpr std::string_view kColour = "\x1b" "COLOR[MONO]\n";
constexpr std::string_view kDialStart = "\x1b" "DIALNUM[";
constexpr std::string_view kDialEnd = "]\n";
constexpr std::string_view kSendFax = "\x1bSENDFAX[]\n";
constexpr std::string_view kPutData = "\x1bPUTDATA[";
constexpr std::string_view kPutEnd = "]\n";
constexpr std::string_view kExit = "\x1b%-12345X";

// Longest number a dial command carries: the bound the printer module and the fax panel keep (a test holds this copy
// to theirs), far beyond any dialling plan, short of a runaway copy.
constexpr size_t kMaxDialLength = 255;

// Put-data counts above this are not believed (a page of the T.4 data the machine takes is far smaller).
constexpr size_t kMaxCount = 1u << 30;

// A forward-only cursor over the input. at() checks the length itself and may be called at the
// very end; peek() and skip() do not, so callers compare with left() first.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : bytes_(b) {}

    size_t pos() const { return pos_; }
    size_t left() const { return bytes_.size() - pos_; }
    bool done() const { return pos_ == bytes_.size(); }
    uint8_t peek(size_t at = 0) const { return bytes_[pos_ + at]; }

    bool at(std::string_view s) const {
        if (left() < s.size()) {
            return false;
        }
        for (size_t i = 0; i < s.size(); ++i) {
            if (bytes_[pos_ + i] != static_cast<uint8_t>(s[i])) {
                return false;
            }
        }
        return true;
    }
    void skip(size_t n) { pos_ += n; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Keeps a listed command on one line. The backslash is escaped as well, as \x5C, so that an escape
// in the listing cannot be mistaken for text from the stream.
std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

Command make(Kind k, size_t offset, size_t size) {
    Command c;
    c.kind = k;
    c.offset = offset;
    c.size = size;
    return c;
}

}  // namespace

bool looks_like_fax(std::span<const uint8_t> bytes) {
    // A print job also opens with NUL bytes (its header pads with them), so the 00 byte only marks a fax job when
    // the universal exit follows it at once.
    Reader r(bytes);
    // A job that lacks its 00 byte is still claimed as a fax, and parse_fax_stream then reports
    // the missing byte at offset 0.
    if (r.at(kExit) || r.at("@PJL")) {
        return true;
    }
    // subspan(1) on an empty span would be out of range, hence the offset 0 for empty input.
    Reader after(bytes.subspan(bytes.empty() ? 0 : 1));
    return !bytes.empty() && bytes[0] == 0x00 && after.at(kExit);
}

// Accepts one fixed order: five opening commands, any number of DIALNUM and SENDFAX pairs, any
// number of PUTDATA commands, then the universal exit and nothing more. On failure why and where
// tell the first fault, and job keeps the commands read before it, so they can still be listed. A
// null budget means no limit.
bool parse_fax_stream(std::span<const uint8_t> bytes, Job* job, std::string* why, size_t* where, Budget* budget) {
    *job = Job{};
    Reader r(bytes);
    auto fail = [&](size_t at, std::string m) {
        *why = std::move(m);
        *where = at;
        return false;
    };
    // Every command kept is paid for; a dial command also keeps its number twice.
    auto afford = [&](size_t bytes) { return budget == nullptr || budget->take(bytes); };
    constexpr size_t kCommandCost = sizeof(Command) + sizeof(std::span<const uint8_t>);
    // Dereferences budget without a test: it is called only after afford() returned false, which
    // takes a budget.
    auto refused = [&] { return fail(r.pos(), budget->refusal("the commands", kCommandCost)); };
    auto add = [&](Kind k, size_t size) -> Command& {
        // Recorded before the skip, so that the offset is that of the command's first byte.
        job->commands.push_back(make(k, r.pos(), size));
        r.skip(size);
        return job->commands.back();
    };
    // A fixed command, or the reason it is not there.
    auto fixed = [&](Kind k, std::string_view s, const char* name) {
        if (!r.at(s)) {
            // With bytes left but fewer than the command needs, the message says truncated,
            // whatever those bytes are: 10 bytes left for the 24 of the language line, for
            // example. At the very end of the input it says expected.
            return fail(r.pos(), r.left() < s.size() && !r.done() ? std::string("truncated ") + name
                                                                  : std::string("expected ") + name);
        }
        if (!afford(kCommandCost)) {
            return refused();
        }
        add(k, s.size());
        return true;
    };
    if (!fixed(Kind::Begin, kBegin, "the 00 byte that starts a fax job") ||
        !fixed(Kind::Enter, kEnter, "the universal exit and @PJL") ||
        !fixed(Kind::Language, kLanguage, "@PJL ENTER LANGUAGE=FCL") ||
        !fixed(Kind::Resolution, kResolution, "RESOLUTION[FINE]") || !fixed(Kind::Colour, kColour, "COLOR[MONO]")) {
        return false;
    }
    // Once page data has been seen, a further dial command is an error.
    bool sawPage = false;
    for (;;) {
        if (r.at(kDialStart)) {
            if (sawPage) {
                return fail(r.pos(), "dial command after page data");
            }
            const size_t start = r.pos();
            size_t i = kDialStart.size();
            // The number ends at the first ], so it cannot contain one itself. i counts from the
            // start of the command, not from the start of the number.
            while (i < r.left() && r.peek(i) != ']') {
                ++i;
            }
            if (i >= r.left()) {
                return fail(start, "truncated DIALNUM: no closing ]");
            }
            std::string number(reinterpret_cast<const char*>(&bytes[start + kDialStart.size()]),
                               i - kDialStart.size());
            if (number.empty()) {
                return fail(start, "DIALNUM with an empty number");
            }
            // The module dials only numbers of printable ASCII: anything else is a fault of its number checks.
            for (size_t k = 0; k < number.size(); ++k) {
                const auto c = static_cast<unsigned char>(number[k]);
                if (c < 0x20 || c > 0x7E) {
                    char hexa[8];
                    std::snprintf(hexa, sizeof hexa, "%02X", c);
                    // Points at the offending byte itself, while the other faults of the number
                    // point at the start of the command.
                    return fail(start + kDialStart.size() + k,
                                std::string("DIALNUM number holds byte ") + hexa + ", not printable ASCII");
                }
            }
            if (number.size() > kMaxDialLength) {
                return fail(start, "DIALNUM number of " + std::to_string(number.size()) + " characters (at most " +
                                       std::to_string(kMaxDialLength) + ")");
            }
            // Stops on the ] and not after it, because kDialEnd begins with that bracket.
            r.skip(i);
            if (!r.at(kDialEnd)) {
                return fail(r.pos(), "DIALNUM not ended by ] LF");
            }
            r.skip(kDialEnd.size());
            if (!afford(kCommandCost + 2 * string_cost(number))) {
                return refused();
            }
            Command dial = make(Kind::Dial, start, r.pos() - start);
            dial.number = number;
            job->commands.push_back(dial);
            job->numbers.push_back(number);
            // SENDFAX must follow at once. The dial command is already in the job, so it is listed
            // even if this fails.
            if (!fixed(Kind::SendFax, kSendFax, "SENDFAX[] after the number")) {
                return false;
            }
            continue;
        }
        if (r.at(kPutData)) {
            sawPage = true;
            const size_t start = r.pos();
            size_t i = kPutData.size();
            size_t count = 0;
            const size_t digits = i;
            while (i < r.left() && r.peek(i) >= '0' && r.peek(i) <= '9') {
                count = count * 10 + (r.peek(i) - '0');
                // Tested after each digit: count is at most 2^30 before the next multiplication,
                // so a long run of digits cannot wrap a 64-bit size_t.
                if (count > kMaxCount) {
                    return fail(start, "PUTDATA count too large");
                }
                ++i;
            }
            if (i >= r.left()) {
                return fail(start, "truncated PUTDATA: no count");
            }
            if (i == digits || r.peek(i) != ',') {
                return fail(start + i, "PUTDATA count not decimal digits followed by ,");
            }
            // Refuses both a plain 0 and forms such as 012, so each count has a single spelling.
            if (r.peek(digits) == '0') {
                return fail(start + digits, "PUTDATA count 0 or with a leading zero");
            }
            ++i;  // the comma
            // i is at most left() here, since the comma was inside the input, so the subtraction
            // cannot wrap.
            if (r.left() - i < count) {
                return fail(start, "truncated PUTDATA: count " + std::to_string(count) + " but only " +
                                       std::to_string(r.left() - i) + " bytes follow");
            }
            // For ESC PUTDATA[5,ABCDE] LF the digit is at 9, the comma at 10 and the data at 11;
            // the skip of 11 + 5 lands on the ] at 16, and the command is 18 bytes long.
            const size_t dataAt = start + i;
            r.skip(i + count);
            // The data may hold ] bytes of its own: the count alone decides where it ends, and
            // this test confirms it.
            if (!r.at(kPutEnd)) {
                return fail(r.pos(), "PUTDATA data not followed by ] LF (count does not match the data)");
            }
            r.skip(kPutEnd.size());
            // Also pays for the Page entry that dump_fax_stream allocates for each page before
            // decoding.
            if (!afford(kCommandCost + sizeof(t4decode::Page))) {
                return refused();
            }
            Command c = make(Kind::PutData, start, r.pos() - start);
            c.data_offset = dataAt;
            c.data_size = count;
            job->commands.push_back(c);
            // A view into the input, not a copy, so the input has to stay in place until the pages
            // are decoded.
            job->pages.push_back(bytes.subspan(dataAt, count));
            continue;
        }
        break;
    }
    if (r.done()) {
        return fail(r.pos(), "missing the closing universal exit");
    }
    if (!r.at(kExit)) {
        // Tells an exit that was cut short, such as ESC % - at the end of the input, from bytes
        // that are no command at all.
        if (r.left() < kExit.size() && kExit.starts_with(std::string_view(
                                                             reinterpret_cast<const char*>(&bytes[r.pos()]), r.left()))) {
            return fail(r.pos(), "truncated closing universal exit");
        }
        return fail(r.pos(), "unknown command");
    }
    if (!afford(kCommandCost)) {
        return refused();
    }
    add(Kind::Exit, kExit.size());
    if (!r.done()) {
        return fail(r.pos(), std::to_string(r.left()) + " bytes after the closing universal exit");
    }
    return true;
}

// One line of the listing, led by the command's byte offset: a sound job starts with "@0 00" and
// "@1 UEL @PJL".
std::string describe(const Command& c) {
    std::string s = "@";
    s.append(std::to_string(c.offset)).append(" ");
    switch (c.kind) {
        case Kind::Begin: return s + "00";
        case Kind::Enter: return s + "UEL @PJL";
        case Kind::Language: return s + "@PJL ENTER LANGUAGE=FCL";
        case Kind::Resolution: return s + "RESOLUTION[FINE]";
        case Kind::Colour: return s + "COLOR[MONO]";
        case Kind::Dial: return s + "DIALNUM[" + printable(c.number) + "]";
        case Kind::SendFax: return s + "SENDFAX[]";
        case Kind::PutData: return s + "PUTDATA[" + std::to_string(c.data_size) + ",...]";
        case Kind::Exit: return s + "UEL";
    }
    return s;
}

// A single page keeps the given name. With more, a .png ending is taken off and the page number,
// counted from 1, put in: fax.png gives fax-1.png and fax-2.png, and plain fax gives the same.
std::string png_path(const std::string& out, size_t index, size_t pages) {
    if (pages == 1) {
        return out;
    }
    std::string stem = out;
    if (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".png") == 0) {
        stem.resize(stem.size() - 4);
    }
    return stem + "-" + std::to_string(index + 1) + ".png";
}

namespace {

// Decodes one page within the page limit and the budget, which keeps the page's bits and pays for what libtiff
// takes while it decodes: two copies of the data and, per line, a wider row and a message.
bool decode_within(std::span<const uint8_t> data, Budget& budget, t4decode::Page* page, std::string* why) {
    t4decode::Frame frame;
    // Counts the lines without decoding them, so that the cost is known and paid before the page
    // is decoded.
    if (!t4decode::scan_frame(data, &frame, why, kFaxPageLines)) {
        return false;
    }
    // At 1728 dots a line keeps 216 bytes and needs 348 of work. A page of 1000 lines from 50,000
    // bytes of data takes 216,000 + 448,000 from the budget and gives the 448,000 back afterwards.
    const size_t kept = static_cast<size_t>(frame.lines) * (t4decode::kFaxWidth / 8);
    const size_t work = 2 * data.size() + static_cast<size_t>(frame.lines) * (t4decode::kFaxWidth / 8 + 4 + 128);
    if (!budget.take(kept + work)) {
        *why = budget.refusal("decoding the page", kept + work);
        return false;
    }
    const bool ok = t4decode::decode_lines(data, t4decode::kFaxWidth, frame.lines, page, why);
    // Only the working part is returned, whether decoding succeeded or not; the page's bits stay
    // charged, so later pages have less to draw on.
    budget.give(work);
    return ok;
}

}  // namespace

int dump_fax_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out, std::FILE* err) {
    Job job;
    std::string why;
    size_t where = 0;
    Budget own(opts.budget_bytes);
    // A budget from the caller is shared with whatever else draws on it; otherwise this call's own
    // limit applies.
    Budget& budget = opts.budget ? *opts.budget : own;
    // A framing error does not end the report: the commands read before it are listed and their
    // pages decoded, and the error is printed after them.
    const bool framed = parse_fax_stream(bytes, &job, &why, &where, &budget);
    int status = framed ? 0 : 1;
    std::vector<t4decode::Page> decoded(job.pages.size());
    size_t page = 0;
    for (const Command& c : job.commands) {
        std::string line = describe(c);
        if (c.kind == Kind::PutData) {
            std::string pageWhy;
            line += " page " + std::to_string(page + 1) + ": ";
            // A page that fails sets the status but does not stop the loop, so each bad page gets
            // its own message.
            if (decode_within(job.pages[page], budget, &decoded[page], &pageWhy)) {
                line += std::to_string(decoded[page].lines) + " lines of 1728 dots";
            } else {
                line += "T.4 error";
                std::fprintf(err, "streamdump: page %zu (data at byte %zu): %s\n", page + 1, c.data_offset,
                             pageWhy.c_str());
                status = 1;
            }
            ++page;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (!framed) {
        std::fprintf(err, "streamdump: error at byte %zu: %s\n", where, why.c_str());
    }
    // No image is written unless framing and every page were sound.
    if (status != 0 || opts.png_out.empty()) {
        return status;
    }
    for (size_t i = 0; i < decoded.size(); ++i) {
        const std::string path = png_path(opts.png_out, i, decoded.size());
        // An empty page is skipped with a note and leaves the status at 0; the later pages keep
        // their own numbers.
        if (decoded[i].lines == 0) {
            std::fprintf(err, "streamdump: page %zu has no lines; %s not written\n", i + 1, path.c_str());
            continue;
        }
        std::string pngWhy;
        if (!write_bilevel_png(path, decoded[i].width, decoded[i].lines, decoded[i].bits, &pngWhy)) {
            std::fprintf(err, "streamdump: %s\n", pngWhy.c_str());
            // Stops at the first image that fails; those written before it remain.
            return 2;
        }
    }
    return 0;
}

}  // namespace streamdump::fax
