// streamdump's reader of print streams: lists every command, checks the passes and the page coverage, and
// renders the rebuilt pages.
#include "print_stream.h"

#include <string>

#include "print_decode.h"
#include "print_png.h"

namespace sp = streamdump::print;

namespace {

// Indexed by the plane number that printed_planes yields, so the order of the names must follow
// the plane numbering.
const char* kPlaneNames[sp::kPlanes] = {"cyan", "magenta", "yellow", "black"};

// A job of one page is written under the given name unchanged. With more pages a trailing ".png"
// is cut before the number goes in: page 2 of 3 for "job.png" becomes "job-2.png", and "job"
// becomes "job-2.png" too.
std::string page_png_name(const std::string& out, std::size_t page, std::size_t pages) {
    if (pages == 1) return out;
    std::string base = out;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    return base + "-" + std::to_string(page) + ".png";
}

}  // namespace

int dump_print_stream(std::span<const uint8_t> bytes, const StreamdumpOptions& opts, std::FILE* out) {
    streamdump::Budget own(opts.budget_bytes);
    // The caller's budget wins when there is one, so its peak shows what this reading held; the
    // local one then stays unused. Decoding and previews draw on the same budget.
    streamdump::Budget& budget = opts.budget ? *opts.budget : own;
    sp::DecodeOptions d;
    d.keep_listing = true;
    d.listing_out = out;
    d.budget = &budget;
    sp::Job job = sp::decode_print_stream(bytes, d);

    // Every page row down to the last dot must be printed exactly once in each ink the page uses.
    for (const sp::Page& p : job.pages) {
        const std::size_t rows = p.inked_rows();
        std::fprintf(out, "page %d: %dx%d dpi, %zu passes, %zu-byte rows (%zu dots), %zu rows down to the last dot\n",
                     p.number, p.h_dpi(), p.v_dpi(), p.passes.size(), p.row_bytes, p.dots_per_row(), rows);
        for (int k : sp::printed_planes(p)) {
            const sp::Coverage c = sp::coverage(p, k, rows);
            // Coverage faults join the decoder's own errors, so that the one loop below prints
            // them all and sets the exit status.
            if (c.missing)
                job.errors.push_back("page " + std::to_string(p.number) + ": " + std::to_string(c.missing) + " " +
                                     kPlaneNames[k] + " rows never printed, the first is row " +
                                     std::to_string(c.first_missing));
            if (c.repeated)
                job.errors.push_back("page " + std::to_string(p.number) + ": " + std::to_string(c.repeated) + " " +
                                     kPlaneNames[k] + " rows printed more than once, the first is row " +
                                     std::to_string(c.first_repeated));
        }
    }

    // A faulty stream gives status 1 but does not end the work: the pages that were rebuilt are
    // still rendered below.
    int status = 0;
    for (const auto& e : job.errors) {
        std::fprintf(stderr, "streamdump: %s\n", e.c_str());
        status = 1;
    }

    if (!opts.png_out.empty()) {
        for (const sp::Page& p : job.pages) {
            const std::string name = page_png_name(opts.png_out, static_cast<std::size_t>(p.number), job.pages.size());
            if (p.inked_rows() == 0) {
                std::fprintf(out, "page %d: no dots, no image\n", p.number);
                continue;
            }
            std::string why, note;
            const bool written = sp::write_preview(p, opts.scale, sp::Proportions::kKept, budget, name, &why, &note);
            if (!note.empty()) std::fprintf(stderr, "streamdump: page %d: %s\n", p.number, note.c_str());
            if (!written) {
                std::fprintf(stderr, "streamdump: page %d: %s\n", p.number, why.c_str());
                // A preview that cannot be written ends the run at once with 2, which replaces a
                // status of 1 and leaves the later pages without a picture.
                return 2;
            }
        }
    }
    return status;
}
