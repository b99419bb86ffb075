// The two requests the command line may hold, --help (or -h) and --version, and the one option,
// --record FILE; every other argument is ignored and the questionnaire runs.
#pragma once

#include <optional>
#include <string>

namespace hemquiz {

// The text that answers the first --help, -h or --version among the arguments after the program's
// name (those after a "--" are no options), or nothing when the questionnaire is to run.
std::optional<std::string> command_line_answer(int argc, const char* const* argv);

// The FILE of the last --record FILE (or --record=FILE) before any "--": an empty name when
// --record ends the arguments; nothing without the option.
std::optional<std::string> record_file(int argc, const char* const* argv);

// Writes the answer to standard output. Returns the exit status: 0, or 1 (with a line on standard
// error) when the text could not be written whole.
int give_answer(const std::string& answer);

}  // namespace hemquiz
