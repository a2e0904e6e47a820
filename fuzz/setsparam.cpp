// setSParam over job tickets made from the input: any key (the ones it reads, their neighbours, or raw text), any
// value type, in the job ticket, its print-settings ticket or that one's paper-info ticket. Runs twice on the same
// record, as consecutive jobs do, then releases it.
#include <cstring>

#include <platform/PrintSystem.h>

#include "fuzz_input.h"
#include "setSParam.h"

namespace {

// Builds job, settings and paper tickets, nests them as one input byte directs, and fills them
// with arbitrary entries before setSParam reads the job ticket. Fill runs until the input is
// empty, so whatever else needs input bytes must read them before it. Created objects pass through
// Ref, which releases them at scope end.
const char* const kKeys[] = {
    "Support.Norvane.Color.Quality",        "Support.Norvane.Color.ColorMode",
    "Support.Norvane.Color.Bi-Directional", "Support.Norvane.Color.MediaType",
    "Support.Norvane.Color.PaperThickness", "Support.Norvane.Color.Document",
    "Support.Norvane.Color.Color Match",    "Support.Norvane.Color.HalfTone",
    "Support.Norvane.Color.Vivacor",        "Support.Norvane.Color.VCT_Brightness",
    "Support.Norvane.Color.VCT_Contrast",   "Support.Norvane.Color.VCT_Red",
    "Support.Norvane.Color.VCT_Green",      "Support.Norvane.Color.VCT_Blue",
    "Support.Norvane.Color.Output",         "Support.Norvane.Color.Number",
    "Support.Norvane.Color.DataBrowser",    "Support.Norvane.Color.String",
    "com.apple.print.PaperInfo.PMUnadjustedPaperRect",
    "com.apple.print.PaperInfo.PMUnadjustedPageRect",
};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// Owns one reference and drops it on scope exit. Don't copy a Ref: both copies would release the
// same reference.
struct Ref {
    CFTypeRef ref = nullptr;
    ~Ref() { if (ref) CFRelease(ref); }
};

// The caller owns the result, which is null when the bytes are invalid in the chosen encoding, as
// malformed UTF-8 is.
CFStringRef MakeString(FuzzInput& in) {
    auto bytes = in.chunk(64);
    const CFStringEncoding enc = in.byte() & 1 ? kCFStringEncodingUTF8 : kCFStringEncodingMacRoman;
    return CFStringCreateWithBytes(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()), enc, false);
}

// Returns a reference the caller must release, or null if creation failed.
CFTypeRef MakeValue(FuzzInput& in, int depth) {
    switch (in.pick(7)) {
        case 0: {
            const int32_t v = in.take<int32_t>();
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
        }
        case 1: {
            const int64_t v = in.take<int64_t>();
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &v);
        }
        case 2: {
            const double v = in.take<double>();
            return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &v);
        }
        // The boolean constants are shared, so the retain balances the caller's later release.
        case 3: return CFRetain(in.byte() & 1 ? kCFBooleanTrue : kCFBooleanFalse);
        case 4: return MakeString(in);
        case 5: {
            auto bytes = in.chunk();
            return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
        }
        default: {
            CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
            if (array == nullptr) return nullptr;
            // Depths 0 and 1 may hold items; an array at depth 2 stays empty, which ends the
            // recursion.
            const size_t count = depth < 2 ? in.pick(8) : 0;
            for (size_t i = 0; i < count; ++i) {
                // The array's callbacks retain what is appended, so Ref can release its own
                // reference after each pass. A null item must be skipped, since those callbacks
                // can't retain it.
                Ref item{MakeValue(in, depth + 1)};
                if (item.ref) CFArrayAppendValue(array, item.ref);
            }
            return array;
        }
    }
}

void Fill(FuzzInput& in, PMTicketRef tickets[3]) {
    while (!in.empty()) {
        PMTicketRef target = tickets[in.pick(3)];
        Ref key;
        const uint8_t k = in.byte();
        // The 240 values below 0xF0 spread evenly over the 20 keys, 12 each: 43 % 20 = 3 gives
        // MediaType. The other 16 values build a key from raw input.
        if (k < 0xF0) {
            key.ref = CFStringCreateWithCString(kCFAllocatorDefault, kKeys[k % kKeyCount], kCFStringEncodingUTF8);
        } else {
            key.ref = MakeString(in);
        }
        if (key.ref == nullptr) continue;
        auto keyString = static_cast<CFStringRef>(key.ref);
        switch (in.pick(4)) {
            case 0: {
                // Braces fix left-to-right evaluation, so the same input gives the same rectangle
                // with any compiler.
                const PMRect r{in.take<double>(), in.take<double>(), in.take<double>(), in.take<double>()};
                PMTicketSetPMRect(target, CFSTR("fuzz"), keyString, &r, false);
                break;
            }
            case 1: PMTicketSetSInt32(target, CFSTR("fuzz"), keyString, in.take<int32_t>(), false); break;
            case 2: PMTicketDeleteItem(target, keyString); break;
            default: {
                Ref value{MakeValue(in, 0)};
                if (value.ref) PMTicketSetItem(target, CFSTR("fuzz"), keyString, value.ref, in.byte() & 1);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    PMTicketRef job = nullptr, settings = nullptr, paper = nullptr;
    PMTicketCreate(kCFAllocatorDefault, kPMJobTicket, &job);
    PMTicketCreate(kCFAllocatorDefault, kPMPrintSettingsTicket, &settings);
    PMTicketCreate(kCFAllocatorDefault, kPMPaperInfoTicket, &paper);
    if (job && settings && paper) {
        const uint8_t shape = in.byte();
        // Sub-tickets sometimes missing, sometimes at an index other than the top level.
        if (shape & 1) PMTicketSetTicket(settings, paper, shape & 4 ? 1 : kPMTopLevel);
        // For example, shape 0x0B puts paper at the top level of settings and settings at index 1
        // of job.
        if (shape & 2) PMTicketSetTicket(job, settings, shape & 8 ? 1 : kPMTopLevel);
        PMTicketRef tickets[3] = {job, settings, paper};
        Fill(in, tickets);

        sdata record;
        std::memset(&record, 0, sizeof record);
        setSParam(job, &record);
        // The record isn't cleared in between, so this call meets whatever the first one stored.
        setSParam(job, &record);
        sdataReleaseDestinations(&record);
    }
    // Outside the check above, so that tickets already created are released even when another
    // creation failed.
    PMTicketReleaseAndClear(&paper);
    PMTicketReleaseAndClear(&settings);
    PMTicketReleaseAndClear(&job);
    return 0;
}
