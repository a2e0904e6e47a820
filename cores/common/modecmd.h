// Small device commands that the cores share, written through pswrite.
#pragma once

#include "CoreEntry.h"

// "F" and a paper feed, 16 bits (1/1200 inch in the QNM and QNL cores); also for 0.
void SendFeedCommand(_DEVDATA* pdev, WORD feed);
// 4E 04 t: the paper thickness dmDefaultThickness when it is 1, 2 or 3, else 0.
void SendThicknessCommand(_DEVDATA* pdev);
// 4E 05 m: the medium, m = 1 for epMedia 1, 2 for 2 and 3, 4 for 4 and 5, 3 for 7, 0 for any other.
void SendMediaCommand(_DEVDATA* pdev);
// "R" h v, the horizontal and vertical dot pitch codes of the device mode; nothing for a mode the machine does not
// know. The operands are the core's: it provides ResolutionOperands.
void SendResolutionCommand(_DEVDATA* pdev);

// Provided by a core that takes this unit: the resolution operands of its device mode as it stands; false when the
// mode has none (no command is sent).
bool ResolutionOperands(const _DEVDATA* pdev, BYTE* h, BYTE* v);
