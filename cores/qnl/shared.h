// The pieces this core shares with the other cores (coders, pass-buffer helpers, common commands, arithmetic, band
// work area), built for every core against its records, and the host's services.
#pragma once

#include <cstdint>

#include "CoreEntry.h"
#include "HostServices.h"
#include "bandmem.h"
#include "compress.h"
#include "modecmd.h"
#include "muldiv.h"
#include "sendbuf.h"

// The host's exception frames: leaves by the innermost frame with the code (error in the low 16 bits).
[[noreturn]] void _raiseException(std::int32_t code);
