// Print settings from a ticket file (as pdehost --settings-out writes them), and the reason a fax job was refused.
#pragma once

#include "platform/PrintSystem.h"

#include <string>

namespace pmhost {

// Reads the ticket file and copies its items (with their creator and locked state) into the print-settings ticket.
// False with the reason when the file cannot be read or is not a ticket file.
bool mergeSettingsFile(const std::string& path, PMTicketRef settings, std::string* why);

// For a job ticket whose fax destinations a module refused: which number cannot be dialled (the first one), or that
// there are too many or none. Empty when the ticket is not a fax job.
std::string faxRefusalReason(PMTicketRef jobTicket);

}  // namespace pmhost
