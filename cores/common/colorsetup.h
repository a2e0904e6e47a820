// Page set-up of the colour conversion: shared by the cores, compiled against each core's records, and run on
// that core's own LoadColorTbl, Contrast_Bright and grey palette.
#pragma once

#include "pdev.h"

// For 32-bit bands: the colour table for the document mode (or, without one, the level) into LUTpointer, and the
// curves.
void ColorSetup(_DEVDATA* pdev, WORD level);
// For 8-bit bands: the curves and the grey curve of 8-bit bands; LUTpointer stays as it is.
void ColorSetup_8bits(_DEVDATA* pdev, WORD level);
