/*
 * Decides whether a backup's summary offers to remember its folder, and acts on the answer when
 * the summary closes. The two calls share only the offer, whose empty folder means no box; each
 * reads the stored list for itself.
 */
#include "app/remember_offer.h"

#include "app/printable.h"
#include "app/remembered_folders.h"

namespace tovik {

RememberOffer remember_offer(platform::Platform& os, std::string_view source) {
    const std::string folder = os.normalize_source_path(std::string(source));
    if (os.path_kind(folder) != platform::PathKind::folder) return {};
    const RememberedFolders list = read_remembered_folders(os);
    if (!list.unreadable.empty() || find_remembered_folder(list, folder)) return {};
    // Tried on a copy: a box whose folder could not be added would only
    // end in a message.
    RememberedFolders tried = list;
    if (add_remembered_folder(os, tried, folder).change != ListChange::changed) return {};
    // `list` is still as it was read, because the trial went into `tried`, which by now holds at
    // least one folder.
    return {folder, list.folders.empty()};
}

std::optional<std::string> remember_when_closed(platform::Platform& os, const RememberOffer& offer, bool ticked) {
    if (!offer.shown() || !ticked) return std::nullopt;
    RememberedFolders list = read_remembered_folders(os);
    const ListChangeResult added = add_remembered_folder(os, list, offer.folder);
    std::optional<std::string> problem;
    // ListChange::unchanged passes both branches: the folder got listed meanwhile, so nothing is
    // saved and no problem is told.
    if (added.change == ListChange::refused) {
        problem = added.message;
    } else if (added.change == ListChange::changed) {
        problem = save_remembered_folders(os, list);
    }
    if (!problem) return std::nullopt;
    return "Cannot remember " + printable(offer.folder) + " in the main window's list. " + *problem;
}

}  // namespace tovik
