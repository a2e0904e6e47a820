// The printer's AppleTalk name inside the printer address the print system hands to Initialize.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kATPrinterNameSize = 60;  // the job record's field, NUL included

// The address reads "pap" and three more characters (the scheme's "://"), the name, and optionally an at sign and
// the zone. Stores the name without the zone, NUL-terminated, in out and returns 0; stores an empty name when the
// address holds no "pap" or nothing after it. A name that does not fit the field is refused (-50) and out is left
// empty: a cut name could reach another printer. So is a name holding a NUL character.
int ATPrinterNameFromAddress(std::string_view address, char (&out)[kATPrinterNameSize]);
