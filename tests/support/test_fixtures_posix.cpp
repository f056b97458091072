// The test fixtures of files, folders, the environment and the settings
// file: POSIX only, while the forwarding platform beside them is built for
// the Windows test helpers too.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <cstdlib>
#include <unistd.h>

#include "platform/posix/settings_file.h"
#include "tests/support/test_platform.h"

namespace fs = std::filesystem;

namespace tovik::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovik-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only fixtures must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void make_folder(const std::string& path) { fs::create_directories(path); }

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> list_tree(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

uint64_t file_position(platform::FileHandle file) {
    return static_cast<uint64_t>(::lseek(static_cast<int>(file), 0, SEEK_CUR));
}

bool skip_forward(platform::FileHandle file, uint32_t count) {
    return ::lseek(static_cast<int>(file), count, SEEK_CUR) >= 0;
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string ScopedSettings::file() const { return platform::settings_file_path(); }

void ScopedSettings::write(const std::string& content) const {
    fs::create_directories(fs::path(file()).parent_path());
    write_file(file(), content);
    // As the program writes it: a password in it is the user's alone.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace tovik::test
