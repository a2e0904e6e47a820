// The fax path of the engine: the FCL job header with its dial commands, each band reduced to grey, dithered to
// one bit per dot and centred into the page's 1728-dot lines, each page sent as one T.4 block, and the universal
// exit at the end of the job.
//
// The engine (TEngineNCL) holds one FaxPageState and calls, on the fax path (job language 10):
//   OpenJob    -> BeginSendData_FAX(ioh, sParam)
//   OpenPage   -> FaxPageSetUp(&fax, sParam)                 (skip counts and the page buffer)
//   PrintBand  -> FaxPrintBand(&fax, sParam, bandBuffer, bandWidth, bandHeight)
//                 (printNum = bandNum, RGB2Gray, HalftonePixMap, SendData_FAX; bandNum is counted by the engine)
//   ClosePage  -> serialSend_FAX(&fax, ioh)                   (then PMIOFlushWait as on the print path)
//   CloseJob   -> FaxCloseJob(ioh)                            (the universal exit; then PMIODelete)
// The print path uses RGB2Gray for grey surfaces. Writes raise the writer's error through the exception frames;
// the page buffer is released on every way out of serialSend_FAX and by FaxPageSetUp/the state's destructor when
// a page was left open by a raise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NCLCmd.h"
#include "sdata.h"

// Width of a fax line: 1728 dots, 216 bytes.
enum : uint32_t { kFaxLineDots = 1728, kFaxLineBytes = 216 };
// Middle part of a band row that is placed on a line, and the white margin left of it, in bytes.
enum : uint32_t { kFaxRowBytesMax = 198, kFaxRowOffsetWide = 9 };

// The 8 x 32 threshold matrix of the fax dither.
extern const uint8_t matrix300[8][32];

// Working values of SendData_FAX.
struct FaxCompData {
    const uint8_t* source;  // row cursor
    uint32_t sLen;          // halftoned row length in bytes
};

// The fax-page fields of the engine. Not copyable: it owns the page buffer between FaxPageSetUp and serialSend_FAX.
struct FaxPageState {
    FaxPageState() = default;
    FaxPageState(const FaxPageState&) = delete;
    FaxPageState& operator=(const FaxPageState&) = delete;
    ~FaxPageState();

    uint16_t zqGrayMYPos = 0;     // threshold row of the dither; runs on across bands and pages
    uint32_t dline = 0;           // lines still to drop at the top of the page
    uint32_t dBline = 0;          // lines to drop at the bottom of the last band
    uint32_t dBL2line = 0;        // lines to drop at the bottom of the band before the last
    uint16_t printNum = 0;        // band being placed, from 0 per page
    int32_t YLbufCnt = 0;         // bytes of the page's T.4 data
    uint32_t AllBandHeight = 0;   // lines placed on the page so far
    uint8_t* MHbufP = nullptr;    // start of the T.4 area inside the page buffer
    uint8_t* extendBuf = nullptr; // the page buffer
    uint8_t* centerP = nullptr;   // next free line of the page buffer
    uint8_t* intbufPtr = nullptr; // start of the page's T.4 output (the engine's intbufPtr on the fax path)
    FaxCompData compData{};

    // Size of the page buffer: lines it holds, and bytes of the T.4 area behind them (room for the worst case).
    uint32_t pageLines = 0;
    size_t MHbufSize = 0;
};

// Fax job header: the FCL switch, resolution and colour, then one dial and send pair per destination slot of
// sParam (up to the first slot of length 0, at most 100 slots).
void BeginSendData_FAX(PMIOHelperRef ioh, const sdata* sParam);

// Fax page set-up: the skip counts from the page and paper rectangles, and a fresh zero-filled page buffer for
// sParam->pageHeight lines. Raises -108 when the buffer cannot be allocated.
void FaxPageSetUp(FaxPageState* fax, const sdata* sParam);

// One band of the fax path: printNum = sParam->bandNum, then grey, dither and placement of its rows. The band
// buffer holds bandHeight rows of bandWidth xRGB pixels and is overwritten.
void FaxPrintBand(FaxPageState* fax, const sdata* sParam, uint8_t* bandBuffer, uint32_t bandWidth,
                  uint32_t bandHeight);

// xRGB pixels to grey bytes, in place: row r of the result starts at r x bandWidth.
void RGB2Gray(uint8_t* rgbBuffer, uint32_t bandWidth, uint32_t bandHeight);

// Grey rows of pageWidth bytes to rows of one bit per dot, in place: output row r starts at r x (destWidth + 4)
// with a 32-bit ink flag, destWidth = (pageWidth + 7) / 8 rounded up to a multiple of 4. pageWidth must be at
// least 8: narrower rows would outgrow their grey rows (FaxPrintBand widens such bands first).
void HalftonePixMap(FaxPageState* fax, uint32_t bandHeight, uint8_t* bandBuffer, uint32_t pageWidth);

// Drops the skip rows of the band and copies the rest, centred, into the next lines of the page; rows past the
// page buffer's last line are dropped.
void SendData_FAX(FaxPageState* fax, const sdata* sParam, uint8_t* bandBuffer, uint32_t bandWidth,
                  uint32_t bandHeight);

// Encodes the page's lines and sends them in one put-data command (nothing when the page holds no data), then
// releases the page buffer, also when a write raises.
void serialSend_FAX(FaxPageState* fax, PMIOHelperRef ioh);

// End of a fax job: the universal exit.
void FaxCloseJob(PMIOHelperRef ioh);

void copyData(const uint8_t* src, uint8_t* dst, uint32_t len);

// Halftoned row length of a band pageWidth dots wide.
inline uint32_t FaxDestWidth(uint32_t pageWidth) { return ((pageWidth + 7) / 8 + 3) & ~3u; }
