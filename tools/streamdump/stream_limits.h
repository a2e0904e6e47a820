// What streamdump lets a stream make it hold, whatever its bytes ask for.
//
// A stream of a few kilobytes can name rows of any length, pages of any height and any number of pages, and the
// readers rebuild what it names. Three limits keep that finite, the same for every reader (print, QNL, QR6, fax)
// and for the page previews:
// - the input: a stream longer than kMaxStreamBytes is not read (a device that never ends, such as /dev/zero,
//   included);
// - the page: the paper fed on one page may not exceed twice the longest paper the printer modules offer; a page
//   longer than that is an error at the offset where it goes beyond;
// - the memory: everything a reader keeps of a job (rebuilt rows, their bookkeeping, the listing, the errors) and
//   every preview comes out of one Budget; what does not fit is an error, never an allocation. A page preview asked
//   for without --scale is rendered at the smallest scale that fits what the budget has left (take_preview).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace streamdump {

// The longest paper of the modules' paper lists (their 'posx' resources and the built-in table): Legal, a sheet of
// 1008 points, 14 inches. In 1/1200 inch, the unit of the print streams' feeds and rows.
inline constexpr std::int64_t kLongestPaper1200 = 14 * 1200;
// The most paper one page may feed: twice the longest paper. A page of a module stream stays within the paper plus
// a head's height of passes past its end; a page twice as long is no page any module sends.
inline constexpr std::int64_t kPageLimit1200 = 2 * kLongestPaper1200;
// The widest paper, also Legal (and Letter): 612 points, 8.5 inches. Rows are bounded by it, as 1/1200 inch.
inline constexpr std::int64_t kWidestPaper1200 = 8 * 1200 + 600;

// What one run of streamdump (or one decoding call) may hold: the rebuilt pages of a job and a page preview at a
// time. Module pages take a few to some tens of megabytes each (a Legal page at 1200 dpi in four inks 86 MB).
inline constexpr std::size_t kBudgetBytes = std::size_t{512} << 20;

// The coarsest preview scale: --scale takes 1 to kMaxScale, and a preview without --scale takes the smallest of them
// that fits the budget.
inline constexpr int kMaxScale = 64;

// The longest stream read. A module stream of several pages at the finest resolution stays well below it; beyond it
// the rebuilt pages alone would not fit the budget.
inline constexpr std::size_t kMaxStreamBytes = std::size_t{256} << 20;

// Bytes in whole megabytes, rounded up, for messages.
inline std::size_t megabytes(std::size_t bytes) { return (bytes + (std::size_t{1} << 20) - 1) >> 20; }

// "page N is fed X inches, more than the 28 inches a page may take (...)", for a page whose feeds went past the limit.
std::string page_too_long(int page, std::int64_t fed1200);

// A store of bytes that the readers draw on before they allocate, and give back what they free.
class Budget {
public:
    explicit Budget(std::size_t limit = kBudgetBytes) : limit_(limit) {}
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

    // Takes `bytes` when they fit what is left; otherwise takes nothing and returns false.
    bool take(std::size_t bytes) {
        if (bytes > limit_ - used_) return false;
        used_ += bytes;
        if (used_ > peak_) peak_ = used_;
        return true;
    }
    void give(std::size_t bytes) { used_ -= bytes < used_ ? bytes : used_; }

    std::size_t limit() const { return limit_; }
    std::size_t used() const { return used_; }
    std::size_t left() const { return limit_ - used_; }
    // The most that was held at once.
    std::size_t peak() const { return peak_; }

    // "<what> would take N MB more, but only M MB of the L MB budget are left".
    std::string refusal(const std::string& what, std::size_t bytes) const;

private:
    std::size_t limit_;
    std::size_t used_ = 0;
    std::size_t peak_ = 0;
};

// A page preview at some scale: its pixels and the bytes it takes while it is made.
struct PreviewSize {
    std::size_t width = 0, height = 0;
    std::size_t bytes = 0;
};

// "a preview of W x H pixels".
std::string preview_of(const PreviewSize& size);

// The scale of a page's preview, paid for from the budget before the preview is made. `asked` is the scale given
// with --scale, or 0 when none was; `size(scale)` tells the preview's pixels and bytes at a scale. With --scale the
// preview is that scale's or none. Without it, it is the smallest scale from 1 to kMaxScale whose preview fits what
// the budget has left, and when that is not 1, *note says which and why (the next finer scale's refusal).
//
// Returns the scale, its PreviewSize in *taken (whose bytes the budget now holds for the caller to give back), or 0
// with the reason in *why when the preview does not fit (at the asked scale, or without one at any scale).
template <class Size>
int take_preview(Budget& budget, int asked, const Size& size, PreviewSize* taken, std::string* note,
                 std::string* why) {
    note->clear();
    if (asked > 0) {
        *taken = size(asked);
        if (budget.take(taken->bytes)) return asked;
        *why = budget.refusal(preview_of(*taken), taken->bytes) +
               " (a larger --scale makes it smaller; without --scale the smallest scale that fits is taken)";
        return 0;
    }
    PreviewSize finer;
    for (int scale = 1; scale <= kMaxScale; ++scale) {
        *taken = size(scale);
        if (taken->bytes <= budget.left()) {
            if (scale > 1)
                *note = "previewed at --scale " + std::to_string(scale) + ", " + std::to_string(taken->width) + " x " +
                        std::to_string(taken->height) + " pixels, the smallest scale that fits: at --scale " +
                        std::to_string(scale - 1) + " " + budget.refusal(preview_of(finer), finer.bytes);
            budget.take(taken->bytes);
            return scale;
        }
        finer = *taken;
    }
    *why = budget.refusal(preview_of(*taken) + " even at --scale " + std::to_string(kMaxScale) + ", the coarsest,",
                          taken->bytes);
    return 0;
}

// Bytes a kept string costs: the object and, past the short-string buffer, its heap block.
inline std::size_t string_cost(const std::string& s) {
    return sizeof(std::string) + (s.capacity() > 15 ? s.capacity() + 1 : 0);
}

// The whole of a stream file (or device, or pipe), by checked reads of at most `max_bytes`: a directory, an
// unreadable file, a failing device or one longer than `max_bytes` is an error with the reason in *why.
bool read_stream_file(const char* path, std::vector<std::uint8_t>* bytes, std::string* why,
                      std::size_t max_bytes = kMaxStreamBytes);

}  // namespace streamdump
