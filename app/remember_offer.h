// "Remember this folder": what the summary of a run started with a path
// (Send To, a file manager's menu, a terminal with a display) offers, and
// what closing that summary writes. A first-time user who backs up a folder
// that way finds it in the main window afterwards; one who keeps a list
// chooses what goes into it. The window shows the box, and nothing more.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tovik {

struct RememberOffer {
    // The folder the box would add, as the list holds it; empty when the
    // summary shows no box.
    std::string folder;
    bool ticked = false;  // how the box shows at first
    bool shown() const { return !folder.empty(); }
};

// What the summary of a backup of `source` (the path the run was given)
// offers, as the list is now. The box shows only for a folder that is not
// listed yet and that the list can take: not where the list cannot be read
// (a damaged value is never saved over) or would grow too long, and not for
// a file, whose archives are named after the file and would never be found
// by the list, which looks for its folder's. It is ticked at first where the
// list is empty.
RememberOffer remember_offer(platform::Platform& os, std::string_view source);

// What closing the summary does with the box as the user left it: adds the
// folder to the list as it is stored by then (another window may have
// changed it meanwhile) when the box is ticked, and writes nothing when it
// is not, so that ticking and unticking again leaves the settings alone.
// The message that says why the folder was not remembered, if it was not.
std::optional<std::string> remember_when_closed(platform::Platform& os, const RememberOffer& offer, bool ticked);

}  // namespace tovik
