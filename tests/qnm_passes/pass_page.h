// What the pass-building rigs of both head layouts share: the bytes the job writer hands to the print system, and a
// page of halftoned output rows to file (the test-support capture and plane page, under the rigs' names).
#pragma once

#include "writer_capture.h"

namespace qnmtest {

using testsupport::Bytes;
using Capture = testsupport::Capture;
using Page = testsupport::PlanePage;

}  // namespace qnmtest
