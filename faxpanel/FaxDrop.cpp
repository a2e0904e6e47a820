// Drops on the destination list. Neither build takes a drop yet: the tracking handler leaves the window alone and
// the receive handler refuses every drag.
#include "FaxPanel.h"

OSErr MyDragTrackingHandler(DragTrackingMessage, WindowRef, void*, DragRef) { return noErr; }

OSErr MyDragReceiveHandler(WindowRef, void*, DragRef) { return badDragFlavorErr; }
