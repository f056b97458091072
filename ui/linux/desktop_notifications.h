// The scheduled run's notices as desktop notifications, through the
// desktop's notification service on the session bus
// (org.freedesktop.Notifications). Each stays until it is seen (no
// timeout, critical urgency), and its click opens the main window at its
// folder, with the run's message.
#pragma once

#include <string>
#include <vector>

#include "app/scheduled_run.h"

namespace tovik {

// Shows the notices and returns once the service has taken them: empty, or
// why they could not be shown. A process of its own then waits for their
// clicks, and starts `program --show FOLDER` for the one clicked; it ends
// once every notification is closed.
std::string show_desktop_notices(const std::vector<Notice>& notices, const std::string& program);

}  // namespace tovik
