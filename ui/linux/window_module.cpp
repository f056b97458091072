#include "ui/linux/window_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace tovik {

namespace {

// The program's own folder, where the system says the program is.
std::string program_folder() {
    const std::string program = platform::program_path();
    const auto slash = program.find_last_of('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

}  // namespace

const GtkWindows* load_gtk_windows() {
    const std::string folder = program_folder();
    if (folder.empty()) return nullptr;
    // Installed, the module is in the package's own library folder; in a
    // build, beside the program.
    for (const std::string& candidate : {folder + "/" TOVIK_GTK_MODULE_FROM_PROGRAM, folder + "/" + kGtkModuleName}) {
        char* found = ::realpath(candidate.c_str(), nullptr);
        if (found == nullptr) continue;
        const std::string module_path = found;
        std::free(found);
        // Global, as if the program were linked with GTK: GTK looks some of
        // its own functions up by name in the program's scope.
        void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        const auto entry = module != nullptr ? reinterpret_cast<GtkModuleEntry>(::dlsym(module, kGtkModuleEntry))
                                             : nullptr;
        if (entry != nullptr) return entry();
        const char* why = ::dlerror();
        std::fprintf(stderr, "tovik-backup: the window could not be loaded: %s\n",
                     why != nullptr ? why : module_path.c_str());
        return nullptr;
    }
    return nullptr;
}

}  // namespace tovik
