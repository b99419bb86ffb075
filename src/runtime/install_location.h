// Where the files installed with the program are. They are found from the folder of the running
// program's real file (links resolved), so that an install works wherever its folder is put:
// /usr, /usr/local, /opt/hemquiz or a folder in the user's home. The build fixes only the ways
// from that folder to the others (kDataFolderFromProgram and kManualFolderFromProgram).
#pragma once

#include <string>
#include <string_view>

namespace hemquiz {

// The folder of the running program's real file ("/opt/hemquiz/bin"), or empty when the system
// cannot tell.
std::string program_folder();

// A folder of the install, given the way to it from the program's folder (kDataFolderFromProgram
// gives "/opt/hemquiz/share/hemquiz"); empty when program_folder() is.
std::string installed_folder(std::string_view way_from_program);

// The folder followed by a relative way from it, with each ".." taking away the part before it:
// ("/opt/hq/bin", "../share/hemquiz") gives "/opt/hq/share/hemquiz". The folder is a real path,
// so a ".." never undoes a link.
std::string follow_way(std::string_view folder, std::string_view way);

}  // namespace hemquiz
