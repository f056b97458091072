// The folder where a fuzz target writes the files it reads back: one for the
// whole run, made at its start and removed when it ends, so that runs side by
// side never meet and none leaves its files behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tovik::fuzz {

inline std::filesystem::path work_folder;

// Makes /tmp/<name>-XXXXXX the work folder; a run without one cannot test
// anything, so it stops.
inline void make_work_folder(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    work_folder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(work_folder, ignored);
    });
}

}  // namespace tovik::fuzz
