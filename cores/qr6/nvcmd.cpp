// Job and page commands of the QR6 machines.
#include "nvcmd.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

#include "HostServices.h"

namespace {

constexpr BYTE kEscBar[] = {0x1B, 0x7C, 0x01, 0x00, 0x03};
constexpr BYTE kEscAt[] = {0x1B, 0x40};
constexpr BYTE kOriginY[] = {0x59, 0x00, 0x00};
constexpr BYTE kOriginX[] = {0x58, 0x00, 0x00};
// The same form as the feed the pass builder sends: 0x46, then the amount with its low byte first,
// here 110.
constexpr BYTE kExtraFeed[] = {0x46, 0x6E, 0x00};

// Widest paper the machine takes, in 1/90 inch.
constexpr int kMaxWidth90 = 744;

// Paper size number -> the machine's paper code.
constexpr std::array<std::pair<short, short>, 23> kPaperCodes = {{
    {1, 0},    {5, 2},    {7, 3},    {9, 1},    {11, 7},   {13, 4},   {20, 12},  {27, 10},
    {28, 6},   {30, 18},  {34, 5},   {37, 13},  {43, 17},  {261, 30}, {262, 15}, {263, 14},
    {264, 16}, {265, 19}, {266, 20}, {267, 23}, {268, 8},  {270, 21}, {271, 22},
}};

bool oneOf(int v, std::initializer_list<int> set) {
    for (int s : set)
        if (v == s) return true;
    return false;
}

// N comes from the array's type, so the byte count always matches the command; a pointer would not
// compile here.
template <std::size_t N>
BOOL send(_DEVDATA* pdev, const BYTE (&bytes)[N]) {
    return pswrite(pdev, bytes, N);
}

// The width follows the FF code byte with its low byte first: 744 is 0x02E8 and goes out as E8 02.
BOOL sendWidth(_DEVDATA* pdev, int w90) {
    const BYTE cmd[4] = {0x73, 0xFF, static_cast<BYTE>(w90 & 0xFF), static_cast<BYTE>((w90 >> 8) & 0xFF)};
    return pswrite(pdev, cmd, sizeof cmd);
}

}  // namespace

// Zero is a real code (size 1 maps to it), so callers must test for a negative result, not for
// zero, to detect a size that isn't in the table.
int Qr6PaperCode(int dmPaperSize) {
    for (const auto& [size, code] : kPaperCodes)
        if (size == dmPaperSize) return code;
    return -1;
}

// The opcode is also kept in epCrntMulti. makeSendData compares its own choice with that value and
// sends the command again only when they differ, so the two must stay in step.
BOOL SendColorCommand(_DEVDATA* pdev) {
    const BYTE mode = pdev->dm.dmPrivate.epInterlace;
    BYTE op;
    if (mode & QR6_MULTILEVEL)
        op = (mode & QR6_MONO) ? 0x30 : 0x31;
    else
        op = (mode & QR6_MONO) ? 0x00 : 0x10;
    const BYTE cmd[2] = {0x49, op};
    pdev->epCrntMulti = op;
    return pswrite(pdev, cmd, sizeof cmd);
}

void ColorFirstPageSetQr(_DEVDATA* pdev) {
    const _devicemodeW& pub = pdev->dm.dmPublic;
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;

    for (int i = 0; i < 5; ++i) DummyPrint100(pdev);
    send(pdev, kEscBar);
    send(pdev, kEscAt);
    send(pdev, kEscBar);

    BYTE reso[3] = {0x52, 0, 0};
    // A nibble outside 1 to 6 sends no resolution command at all.
    bool haveReso = true;
    switch (pd.epInterlace & QR6_NIBBLE_MASK) {
        case 1: reso[1] = 1; reso[2] = 0; break;
        case 2:
        case 3: reso[1] = 1; reso[2] = 1; break;
        case 4:
        case 5: reso[1] = 2; reso[2] = 2; break;
        case 6: reso[1] = 3; reso[2] = 3; break;
        default: haveReso = false; break;
    }
    if (haveReso) pswrite(pdev, reso, sizeof reso);

    SendColorCommand(pdev);

    BYTE comp[2] = {0x4D, 0x00};
    if (pd.epCompression == 2)
        comp[1] = 0x05;
    else if (pd.epCompression == 1)
        comp[1] = 0x02;
    pswrite(pdev, comp, sizeof comp);

    // Bidirectional printing needs the setting and also a paper, medium and density that are not
    // excluded; one excluded value is enough to send 0x02.
    const bool bidir = pd.epBidir != 0 && !oneOf(pub.dmPaperSize, {13, 20, 27, 28, 30, 34, 37, 270, 271}) &&
                       !oneOf(pd.epMedia, {2, 3, 4, 5}) && pd.epPrintDensity != 3;
    const BYTE dir[2] = {0x44, static_cast<BYTE>(bidir ? 0x00 : 0x02)};
    pswrite(pdev, dir, sizeof dir);

    // A thickness outside 1 to 3 is sent as 0.
    const int t = pd.dmDefaultThickness;
    const BYTE thick[3] = {0x4E, 0x04, static_cast<BYTE>(t >= 1 && t <= 3 ? t : 0)};
    pswrite(pdev, thick, sizeof thick);

    // Media 4 and 5 share code 4, and an unlisted medium falls back to 0.
    BYTE m = 0;
    switch (pd.epMedia) {
        case 1: m = 1; break;
        case 2: m = 2; break;
        case 3: m = 3; break;
        case 4:
        case 5: m = 4; break;
        default: m = 0; break;
    }
    const BYTE media[3] = {0x4E, 0x05, m};
    pswrite(pdev, media, sizeof media);
}

void ColorStartPageQr(_DEVDATA* pdev) {
    const _devicemodeW& pub = pdev->dm.dmPublic;
    const PRIVATEDEVMODE& pd = pdev->dm.dmPrivate;

    // Nothing of this page has been set up or filed yet.
    pdev->pageSetUp = 0;
    pdev->eptermFlag = 0;
    // The value 1 makes the next makeSendData call restart its pick tables and, if that call is
    // for a later band, feed down to it first.
    pdev->firstF = 1;

    const BYTE tray[3] = {0x00, 0x54, static_cast<BYTE>(pub.dmDefaultSource == 1 ? 2 : 1)};
    pswrite(pdev, tray, sizeof tray);

    const int code = Qr6PaperCode(pub.dmPaperSize);
    // Tenths of a millimetre to 1/90 inch, rounded down: 2100 * 90 / 254 gives 744.
    const int w = pub.dmPaperWidth * 90 / 254;
    if (pd.epOffsetLTR == 1) {
        // Codes 0 and 2 are held back here and end in the last branch, which sends the widest
        // width instead; size 1, for example, goes out as 744.
        if (code >= 0 && code < 30 && code != 0 && code != 2) {
            const BYTE paper[2] = {0x73, static_cast<BYTE>(code)};
            pswrite(pdev, paper, sizeof paper);
        } else if ((code == 30 || code < 0) && w >= 0 && w < kMaxWidth90) {
            // A paper without a code of its own is described by its width, as the custom size is: the code byte
            // FF alone would make the machine take the next command's bytes for the width.
            sendWidth(pdev, w);
        } else {
            sendWidth(pdev, kMaxWidth90);
        }
    } else {
        // Here codes 0 and 2 are sent as they are; only code 30 and sizes without a code are
        // described by width.
        if (code > 29 || code < 0) {
            sendWidth(pdev, w);
        } else {
            const BYTE paper[2] = {0x73, static_cast<BYTE>(code)};
            pswrite(pdev, paper, sizeof paper);
        }
    }

    send(pdev, kOriginY);
    send(pdev, kOriginX);
    // These sizes, all among those excluded from bidirectional printing above, get the additional
    // feed after both origin commands.
    if (oneOf(pub.dmPaperSize, {20, 27, 28, 30, 34, 37, 270, 271})) send(pdev, kExtraFeed);
    psflush(pdev);
}
