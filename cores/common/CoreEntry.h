// The seam between the host side of a printer module and its rendering core: what every core provides.
//
// A module carries exactly one core, chosen when it is built. The host side (printmodule/) includes this header and
// no other core header; a core includes the host's services through HostServices.h and no other host header. Both
// sides are compiled per core: this header reads the core's own records from the core's folder ("pdev.h"), so the
// host sees that core's `_DEVDATA` and `_SURFOBJ` and calls the core's functions directly (no indirection per band).
//
// ---- For core authors ----------------------------------------------------------------------------------------------
// A core lives in cores/<core>/ and provides:
//
//   pdev.h     its records: `_DEVDATA` with at least the fields the host and the shared units touch (`ioh`, the
//              job's writer; `epRasMini`, `epRasMax` and `epMode`, the inked span; `realorient`, `numBands`,
//              `NBand`, `BandDepth`, `LastBandSz`, `DIBinPage`, the band bookkeeping), `PHALFTONERUN`, and for the
//              shared pass-buffer helpers its `SENDBUF`, `INTERINFO` and the PASS_ sizes that sendbuf.h lists.
//              `_SURFOBJ` and the short type names come from WINDEF.h. A core that wants the inked span in whole
//              groups of columns sets NI_CORE_SPAN_ALIGN there (extent.cpp).
//   the functions declared below, with exactly these signatures (the ones marked "shared" are in cores/common and
//              come with the core when it lists that unit; a core may leave a shared unit out and define its own).
//
// Working memory: the host allocates one cleared block per job (on the first band, and again when the band depth
// changes) and frees it at the end of the job; the core only says how large it is and carves it. In order:
//   1. CoreMemorySize(pdev, bandWidth)        bytes the core needs for bands bandWidth pixels wide, with the device
//                                             record as setWinDevmode left it; 0 when it needs none.
//   2. CoreMemoryCarve(pdev, block, bandWidth) points the core's buffers (pass buffers, curves, error rows...) into
//                                             the block, which is CoreMemorySize bytes, cleared, suitably aligned.
//   3. CoreMemoryForget(pdev)                 clears every pointer into the block; the host calls it before it frees
//                                             the block, so that nothing can reach released memory.
// The band buffers are the core's own: InitGrayMemory makes them, DisposGrayMemory releases them, around each band;
// the shared DisposGrayMemory first has the core clear its pointers into them (BandMemoryForget, bandmem.h). Nothing
// after a band may need them: ColorEndPageQr, in particular, runs after the last band's buffers were given back.
//
// Shared units a core may take besides those declared here (cores/common, each compiled against the core's records):
// compress (word-run and PackBits coders, mirror and stretch tables), sendbuf (raster records and pass buffers),
// bandmem (NewBandBlock for InitGrayMemory), muldiv (MULDIV), modecmd (feed, thickness, media and resolution
// commands; the core then provides ResolutionOperands).
//
// Adding a core to the build: cores/<core>/CMakeLists.txt makes one call of ni_add_core (builds/module.cmake) that
// names its sources and the cores/common units it takes, and a CONFIGURE function that turns a variant's HEADS,
// MODELSET and TABLESET into the core's compile definitions and table libraries (cores/qnm/CMakeLists.txt shows
// one). A deliverable is then one call of ni_add_printer_module in builds/deliverables/, e.g.
//   ni_add_printer_module(NAME printmod-qnmat FACTORY_UUID <uuid> CORE qnm HEADS 4 MODELSET 2 TRANSPORT appletalk)
// The test Seam.IncludesCrossOnlyThroughTheSeamHeaders fails when an include crosses the seam any other way.
// ---------------------------------------------------------------------------------------------------------------------
#pragma once

#include <cstdint>

#include "WINDEF.h"
#include "pdev.h"

struct sdata;

// ---- Job and page ----------------------------------------------------------------------------------------------------
// Job start (print and fax jobs alike): maps the job record into the device record sParam->pdev.
void setWinDevmode(sdata* sParam);
// Page start and before every band: copies the band bookkeeping into the device record and the band bitmap (shared).
void setWinParam(sdata* sParam);
// The core's job header, written through pswrite once per print job.
void ColorFirstPageSetQr(_DEVDATA* pdev);
// The core's page header, once per page; flushes the writer at its end.
void ColorStartPageQr(_DEVDATA* pdev);
// Page close, before the host's form feed: sends what the core still holds of a page that ended before its last
// announced band reached Colordump (a cancelled page, or fewer bands than announced); nothing after a whole page.
// No band work area exists then: it works from the job's memory and its own alone.
void ColorEndPageQr(_DEVDATA* pdev, _SURFOBJ* pso);

// ---- Bands -----------------------------------------------------------------------------------------------------------
// Widest band, in pixels, whose rows the core can take for the job (its row length is kept in 16 signed bits). The
// host refuses a page wider than this before anything of it is written.
unsigned long BandWidthLimit(const sdata* sParam);
// Makes the band's buffers and records the band in the job record (graySLen, grayBitWidth, graySAddress,
// grayHandle). 1 when ready, 0 when the buffers cannot be had (the host then raises -108).
short InitGrayMemory(sdata* sParam, char* bandBuffer, unsigned long bandWidth, unsigned long bandHeight);
// Releases the band's buffers (shared).
void DisposGrayMemory(sdata* sParam);
// Rows of the band the core reads: the band height, or the page's last rows on its last band (shared).
LONG BandRows(const _DEVDATA* pdev, const _SURFOBJ* pso);
// Inked span of the band: left edge, or the band width when it is blank; right edge (one past), or 0 when blank.
// Each sets bit 0 of epMode when the band holds ink and clears it otherwise (shared).
LONG Cutspc_left24(_DEVDATA* pdev, _SURFOBJ* pso);
LONG Cutspc_left8(_DEVDATA* pdev, _SURFOBJ* pso);
LONG Cutspc_right24(_DEVDATA* pdev, _SURFOBJ* pso);
LONG Cutspc_right8(_DEVDATA* pdev, _SURFOBJ* pso);
// The band driver: halftones the band and files it into the passes; after the page's last band sends them all.
void Colordump(_DEVDATA* pdev, _SURFOBJ* pso);

// ---- Working memory of the job (see above) -------------------------------------------------------------------------
uint64_t CoreMemorySize(const _DEVDATA* pdev, uint32_t bandWidth);
void CoreMemoryCarve(_DEVDATA* pdev, char* block, uint32_t bandWidth);
void CoreMemoryForget(_DEVDATA* pdev);
