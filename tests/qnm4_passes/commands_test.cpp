// Four-head page commands: the nozzle range, resolution, colour mode and its media sub-commands, the tray, and the
// page header's order, for the build's model set.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "modelset4.h"
#include "nvcmd.h"
#include "print_decode.h"
#include "rig4.h"

namespace {

using namespace qnm4test;
namespace sp = streamdump::print;

constexpr std::size_t kJobHeader = 2560 + 7;

// The bytes one command routine writes for a device record set up by `setup`.
template <class Setup, class Send>
Bytes Written(WORD code, BYTE sf, short media, Setup setup, Send send) {
    Rig rig(code, sf, 32, media);
    setup(rig.dev());
    send(rig.dev());
    Bytes all = rig.Finish();
    return Bytes(all.begin() + kJobHeader, all.end() - 2);
}

Bytes Nozzles(WORD code, BYTE sf) {
    return Written(code, sf, 0, [](_DEVDATA*) {}, [](_DEVDATA* d) { SendUseNozzleCommand(d); });
}

TEST(Commands, NozzleRange) {
    struct Case {
        WORD code;
        BYTE sf;
        BYTE first, last;
    };
    std::vector<Case> cases = {
        {0x106, 0, 0, 149},  {0x106, 1, 0, 149},  {0x205, 0, 0, 149},  {0x205, 1, 50, 149},
        {0x1205, 1, 50, 149}, {0x300, 0, 1, 149}, {0x300, 1, 53, 149}, {0x310, 0, 1, 149},
        {0x310, 1, 1, 149},  {0x400, 1, 57, 149}, {0x405, 0, 1, 149},  {0x410, 1, 69, 149},
        {0x415, 0, 5, 149},  {0x5415, 1, 69, 149},
    };
    if (kFourHeadModelSet.narrowNozzleMode) {
        cases.push_back({0x400, 2, 0x67, 0x93});  // 45 nozzle rows, two rows up the head
        cases.push_back({0x405, 3, 0x67, 0x93});
    }
    for (const Case& c : cases)
        EXPECT_EQ(Nozzles(c.code, c.sf), (Bytes{'P', 0x80, c.first, c.last})) << std::hex << c.code << " " << int{c.sf};
}

TEST(Commands, Resolution) {
    const std::pair<WORD, Bytes> cases[] = {
        {0x106, {'R', 1, 0}}, {0x1106, {'R', 1, 0}}, {0x205, {'R', 2, 1}}, {0x300, {'R', 2, 2}}, {0x5310, {'R', 2, 2}},
        {0x400, {'R', 3, 3}}, {0x410, {'R', 3, 3}},  {0x405, {'R', 4, 3}}, {0x415, {'R', 4, 3}},
    };
    for (const auto& [code, want] : cases)
        EXPECT_EQ(Written(code, 0, 0, [](_DEVDATA*) {}, [](_DEVDATA* d) { SendResolutionCommand(d); }), want)
            << std::hex << code;
}

// "I" with the colour-mode byte, then the "J" sub-commands of the medium.
TEST(Commands, ColourModeAndMediaSub) {
    const bool inkjetJ = kFourHeadModelSet.inkjetMediaSub;
    struct Case {
        WORD code;
        short media;
        Bytes want;
    };
    const Case cases[] = {
        {0x300, 0, {'I', 0x10}},
        {0x1300, 0, {'I', 0x00}},
        {0x3300, 0, {'I', 0x30}},
        {0x2300, 0, {'I', 0x31}},
        {0x5310, 3, {'I', 0x10}},  // composite grey prints like colour
        {0x7310, 3, {'I', 0x31}},
        {0x400, 2, {'I', 0x10, 'J', 0x02}},
        {0x300, 2, {'I', 0x10}},
        {0x400, 1, inkjetJ ? Bytes{'I', 0x10, 'J', 0x02} : Bytes{'I', 0x10}},
        {0x300, 1, inkjetJ ? Bytes{'I', 0x10, 'J', 0x01} : Bytes{'I', 0x10}},
        {0x2205, 1, inkjetJ ? Bytes{'I', 0x31, 'J', 0x10} : Bytes{'I', 0x31}},
    };
    for (const Case& c : cases) {
        BYTE stored = 0;
        EXPECT_EQ(Written(c.code, 0, c.media, [](_DEVDATA*) {},
                          [&](_DEVDATA* d) {
                              SendColorCommand(d);
                              stored = d->epCrntMulti;
                          }),
                  c.want)
            << std::hex << c.code << " medium " << c.media;
        EXPECT_EQ(stored, c.want[1]);
    }
}

TEST(Commands, Tray) {
    EXPECT_EQ(Written(0x300, 0, 0, [](_DEVDATA*) {}, [](_DEVDATA* d) { SendTraySelectCommand(d); }), (Bytes{'T', 0x01}));
    EXPECT_EQ(Written(0x300, 0, 0, [](_DEVDATA* d) { d->dm.dmPublic.dmDefaultSource = 4; },
                      [](_DEVDATA* d) { SendTraySelectCommand(d); }),
              (Bytes{'T', 0xFF}));
}

// The page header in order, read back with the decoder; the 45-nozzle mode adds a feed of 16 after "X".
TEST(Commands, PageHeader) {
    // The second model set never makes the value 2.
    const std::vector<BYTE> values = kFourHeadModelSet.narrowNozzleMode ? std::vector<BYTE>{1, 2} : std::vector<BYTE>{1};
    for (BYTE sf : values) {
        Rig rig(0x400, sf, 32, 1);
        rig.StartPage();
        const BYTE ff = 0x0C;
        pswrite(rig.dev(), &ff, 1);
        const Bytes s = rig.Finish();
        const Bytes h(s.begin() + kJobHeader, s.end() - 3);
        const bool narrow = kFourHeadModelSet.narrowNozzleMode && sf == 2;
        Bytes want = {0x1B, 0x7C, 0x01, 0x00, 0x05, 'R', 3, 3, 'I', 0x10};
        if (kFourHeadModelSet.inkjetMediaSub) want.insert(want.end(), {'J', 0x02});
        want.insert(want.end(), {'M', 0x06, 'D', 0xFF, 'N', 0x04, 0x00, 'N', 0x05, 0x01});
        if (narrow)
            want.insert(want.end(), {'P', 0x80, 0x67, 0x93});
        else
            want.insert(want.end(), {'P', 0x80, 57, 149});
        want.insert(want.end(), {'T', 0x01, 's', 0x01, 'S', 11, 0, 11, 0, 11, 0, 11, 0, 'Y', 0, 0, 'X', 0, 0});
        if (narrow) want.insert(want.end(), {'F', 0x10, 0x00});
        EXPECT_EQ(h, want) << int{sf};
        const sp::Job job = sp::decode_print_stream(s);
        EXPECT_TRUE(job.ok());
        ASSERT_EQ(job.pages.size(), 1u);
        EXPECT_EQ(job.marker_last, 0x05);
        EXPECT_EQ(job.pages[0].feed_total, narrow ? 16 : 0);
    }
}

// Within a page the colour mode is sent again only when a chunk needs another one, with its sub-commands.
TEST(Commands, ColourModeChangeWithinThePage) {
    Rig rig(0x300, 0, 32, 1);
    rig.StartPage();
    const Page page = NumberedPage(16, rig.rowBytes());
    rig.Chunk(page, 0, 16);
    rig.dev()->dm.dmPrivate.epInterlace |= 0x2000;
    rig.Chunk(page, 0, 8, 0);  // no ink: nothing to announce
    rig.Chunk(page, 0, 8, 1);
    const Bytes s = rig.Finish();
    const Bytes inkjet = kFourHeadModelSet.inkjetMediaSub ? Bytes{'I', 0x31, 'J', 0x10} : Bytes{'I', 0x31};
    EXPECT_NE(std::search(s.begin(), s.end(), inkjet.begin(), inkjet.end()), s.end());
}

}  // namespace
