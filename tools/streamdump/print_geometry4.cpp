/*
 * Turns a page's nozzle range and vertical resolution into the geometry of a four-head pass, from
 * which a record's plane and a row's page line are then computed.
 */
#include "print_geometry4.h"

namespace streamdump::print {

int FourHeadPass::plane(int record) const {
    if (records_per_row == 1) return kBlack;
    // Records cycle through the planes in an order unlike the Plane enum: record 6 is yellow.
    constexpr int kOrder[4] = {kBlack, kCyan, kYellow, kMagenta};
    return kOrder[record & 3];
}

int64_t FourHeadPass::line(int64_t feed, int row) const { return feed + 8 * (first + row) - 1200 + lead; }

bool four_head_pass(const Page& page, bool plain_mono, FourHeadPass& out, std::string& why) {
    if (!page.nozzles) {
        why = "pass before the nozzle command";
        return false;
    }
    const int first = (*page.nozzles)[1];
    const int last = (*page.nozzles)[2];
    // Bounding last bounds first too, so a pass has 1 to 150 rows.
    if (last < first || last > 149) {
        why = "nozzle command names no rows of the 150";
        return false;
    }
    switch (page.v_dpi()) {
    case 150: out.lead = 0; break;
    case 300: out.lead = 12; break;
    case 600: out.lead = 6; break;
    case 1200: out.lead = 7; break;
    default:
        // Like the earlier failures, this leaves out unchanged.
        why = "pass without a four-head resolution";
        return false;
    }
    out.rows = last - first + 1;
    out.first = first;
    out.records_per_row = plain_mono ? 1 : 4;
    return true;
}

int four_head_h_dpi(const Page& page) {
    if (page.resolution && (*page.resolution)[0] == 1 && (*page.resolution)[1] == 0) return 450;
    return 0;
}

}  // namespace streamdump::print
