// File names as the file service takes them: the check that a name can be opened, its complete
// form for telling whether a file is open already, and the name to open on a file system that
// tells capitals from small letters.
#pragma once

#include <string>
#include <string_view>

namespace hemquiz::files {

// 0 when the name may be opened; otherwise its error: 52 for an empty name, 68 for a device or a
// drive, 64 for a character that no file name may hold.
int name_error(std::string_view name);

// The current directory before a name without a directory, empty and "." parts left out, all in
// capitals: two names of the same file in the same directory give the same complete name.
std::string complete_name(std::string_view name);

// The name as given when a file has exactly that name (or when the name has no file part);
// otherwise the one entry of its directory whose name differs from it in case only; otherwise,
// when there is no such entry or more than one, the name as given.
std::string matching_name(std::string_view name);

// Whether a file of that name is there, under the name itself or under the one that matching_name()
// finds. A link counts as there, whatever it points to.
bool file_present(std::string_view name);

// The folder that holds the file of a path: "." for a bare name, "/" for a name in the root.
std::string folder_of(std::string_view path);

// Whether the directory that a name names (the current directory for a bare name) is missing or is
// not a directory.
bool directory_missing(std::string_view name);

}  // namespace hemquiz::files
