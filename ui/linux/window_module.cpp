#include "ui/linux/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tovik {

namespace {

// The program's own folder, from the system rather than from argv[0],
// which a caller may set to anything.
std::string program_folder() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    const std::string program(path.data(), static_cast<std::size_t>(n));
    return program.substr(0, program.find_last_of('/'));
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
        const auto entry =
            module != nullptr ? reinterpret_cast<GtkModuleEntry>(::dlsym(module, kGtkModuleEntry)) : nullptr;
        if (entry != nullptr) return entry();
        const char* why = ::dlerror();
        std::fprintf(stderr, "tovik-backup: the window could not be loaded: %s\n",
                     why != nullptr ? why : module_path.c_str());
        return nullptr;
    }
    return nullptr;
}

}  // namespace tovik
