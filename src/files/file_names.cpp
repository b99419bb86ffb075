#include "files/file_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "runtime/errors.h"

namespace hemquiz::files {
namespace {

// Names that stand for a device when a colon follows them.
constexpr std::array<std::string_view, 9> kDeviceNames = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                                          "LPT1", "LPT2", "LPT3", "PIPE"};

// Besides the control characters and the colon, which has a rule of its own.
constexpr std::string_view kForbiddenCharacters = "*?\"+,;<=>[]|";

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

bool names_device(std::string_view name) {
    for (std::string_view device : kDeviceNames) {
        if (name.size() > device.size() && name[device.size()] == ':' &&
            same_ignoring_case(name.substr(0, device.size()), device)) {
            return true;
        }
    }
    return false;
}

bool starts_with_drive(std::string_view name) {
    return name.size() >= 2 && upper(name[0]) >= 'A' && upper(name[0]) <= 'Z' && name[1] == ':';
}

bool is_control(char c) {
    auto code = static_cast<unsigned char>(c);
    return code < 0x20 || code == 0x7F;
}

bool holds_forbidden_character(std::string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (is_control(c) || kForbiddenCharacters.find(c) != std::string_view::npos) return true;
        if (c == ':' && !(i == 1 && starts_with_drive(name))) return true;
    }
    return false;
}

// The directory part keeps its final slash: "a/b/c" gives "a/b/" and "c".
std::string_view directory_part(std::string_view name) {
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
}

std::string current_directory() {
    std::vector<char> path(256);
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) return {};  // no way to name it: the name stands on its own
        path.resize(path.size() * 2);
    }
    return path.data();
}

bool exists_as_named(const std::string& name) {
    struct stat info {};
    return ::fstatat(AT_FDCWD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

int name_error(std::string_view name) {
    if (name.empty()) return err::kBadFileNameOrNumber;
    if (names_device(name)) return err::kDeviceUnavailable;
    if (holds_forbidden_character(name)) return err::kBadFileName;
    // There are no drives here, so a drive letter names one that does not exist.
    if (starts_with_drive(name)) return err::kDeviceUnavailable;
    return 0;
}

std::string complete_name(std::string_view name) {
    std::string path = name.starts_with('/') ? std::string{} : current_directory();
    while (!name.empty()) {
        auto slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        path += '/';
        path += part;
    }
    for (char& c : path) c = upper(c);
    return path;
}

std::string folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string matching_name(std::string_view name) {
    std::string given(name);
    std::string_view directory = directory_part(name);
    std::string_view file = name.substr(directory.size());
    if (file.empty() || exists_as_named(given)) return given;

    std::string directory_name = directory.empty() ? std::string(".") : std::string(directory);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory_name.c_str()));
    if (!dir) return given;
    std::string found;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (same_ignoring_case(entry->d_name, file)) {
            found = entry->d_name;
            ++matches;
        }
    }
    return matches == 1 ? std::string(directory) + found : given;
}

// The entry itself: a link that leads nowhere, in a loop or into a folder that may not be searched
// is there all the same, and opening it reports what is wrong with it.
bool file_present(std::string_view name) {
    struct stat info {};
    return ::lstat(matching_name(name).c_str(), &info) == 0;
}

bool directory_missing(std::string_view name) {
    std::string_view directory = directory_part(name);
    if (directory.empty()) return false;
    struct stat info {};
    return ::stat(std::string(directory).c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

}  // namespace hemquiz::files
