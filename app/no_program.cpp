#include "app/no_program.h"

namespace tovik {

std::string no_program_message(Opened what) {
    // A folder can be opened where a zip file cannot: the backup's folder
    // shows the archive, which a file manager's own handler may open.
    if (what == Opened::zip_file) {
        return "No program is set to open zip files: install an archive manager, or open the folder";
    }
    return "No program is set to open folders: install a file manager";
}

}  // namespace tovik
