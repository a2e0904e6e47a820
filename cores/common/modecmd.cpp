// Small device commands that the cores share; multi-byte operands go out low byte first. Each is built in a local
// copy of its constant template, the operand bytes patched, before it is written.
#include "modecmd.h"

#include <cstring>

#include "HostServices.h"

namespace {

const BYTE ResoComTmpl[3] = {'R', 0x00, 0x00};
const BYTE ThickComTmpl[3] = {'N', 0x04, 0x00};
const BYTE MediaComTmpl[3] = {'N', 0x05, 0x00};
const BYTE FeedComTmpl[3] = {'F', 0x00, 0x00};

void PutWord(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v & 0xFF);
    p[1] = static_cast<BYTE>(v >> 8);
}

}  // namespace

void SendFeedCommand(_DEVDATA* pdev, WORD feed) {
    BYTE com[sizeof FeedComTmpl];
    std::memcpy(com, FeedComTmpl, sizeof com);
    PutWord(com + 1, feed);
    pswrite(pdev, com, sizeof com);
}

void SendThicknessCommand(_DEVDATA* pdev) {
    const short t = pdev->dm.dmPrivate.dmDefaultThickness;
    BYTE com[sizeof ThickComTmpl];
    std::memcpy(com, ThickComTmpl, sizeof com);
    com[2] = (t >= 1 && t <= 3) ? static_cast<BYTE>(t) : 0;
    pswrite(pdev, com, sizeof com);
}

void SendMediaCommand(_DEVDATA* pdev) {
    BYTE m;
    switch (pdev->dm.dmPrivate.epMedia) {
    case 1: m = 1; break;
    case 2: case 3: m = 2; break;
    case 4: case 5: m = 4; break;
    case 7: m = 3; break;
    default: m = 0; break;  // 0, 6 and anything unknown
    }
    BYTE com[sizeof MediaComTmpl];
    std::memcpy(com, MediaComTmpl, sizeof com);
    com[2] = m;
    pswrite(pdev, com, sizeof com);
}

void SendResolutionCommand(_DEVDATA* pdev) {
    BYTE com[sizeof ResoComTmpl];
    std::memcpy(com, ResoComTmpl, sizeof com);
    if (!ResolutionOperands(pdev, &com[1], &com[2])) return;
    pswrite(pdev, com, sizeof com);
}
