/*
 * Works out installed folders from the running program's path by text alone: the file name is cut
 * off, then the way is applied part by part, without checking that the result exists.
 */
#include "runtime/install_location.h"

#include "runtime/platform.h"

namespace hemquiz {
namespace {

// "/a/b" becomes "/a", "/a" becomes "/": the root stays the root.
void drop_last_part(std::string& path) {
    const auto last = path.rfind('/');
    if (last == std::string::npos) {
        path.clear();
    } else {
        path.erase(last == 0 ? 1 : last);
    }
}

}  // namespace

std::string follow_way(std::string_view folder, std::string_view way) {
    std::string path(folder);
    while (!way.empty()) {
        const auto slash = way.find('/');
        const std::string_view part = way.substr(0, slash);
        way = slash == std::string_view::npos ? std::string_view{} : way.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            drop_last_part(path);
            continue;
        }
        // The root already ends in a slash, so "/" and "share" give "/share", not "//share".
        if (path.empty() || path.back() != '/') path += '/';
        path += part;
    }
    return path;
}

std::string program_folder() {
    const std::string program = platform::running_program_path();
    const auto slash = program.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : program.substr(0, slash);
}

std::string installed_folder(std::string_view way_from_program) {
    const std::string folder = program_folder();
    // An unknown folder must stay empty: follow_way() would turn it and "../share" into "/share",
    // which looks like a real answer.
    return folder.empty() ? folder : follow_way(folder, way_from_program);
}

}  // namespace hemquiz
