// Build-time tables of the error-diffusion halftone routines.
#pragma once

// Per-column noise pattern that the error rows are seeded with and relax toward: entry 4*x + ink for source
// column x (repeating every 64 columns), ink 0 cyan, 1 magenta, 2 yellow, 3 black. All values lie in [-180, 0].
extern const short INITERR[256];
// Same values; the two-line (vertical-doubling) routines read their noise from this copy.
extern const short INITERR2[256];
// Threshold modulators, row then column; the threshold is min(255, 4 * entry).
extern const unsigned char THRE_BN[128][128];
// Perturbation table of the multi-drop routines, 1024 entries in [-255, 255].
extern const short threP[1024];
