// Padding of the job header, shared by the command sets of the cores.
#pragma once

#include "pdev.h"

// 100 zero bytes to the job's writer.
BOOL DummyPrint100(_DEVDATA* pdev);
