// Shared helpers for the unit tests: an ending of the program becomes an exception that the test
// catches, and plain output is recorded.
#pragma once

#include <string>

#include "runtime/termination.h"

namespace hemquiz::testing {

// Thrown where the program would end; status is the exit status it would have had.
struct ProgramEnded {
    int status;
};

// Installs hooks that record plain output into *plain_output and throw ProgramEnded at the end.
// The action lists and the current line are reset.
inline void capture_endings(std::string* plain_output) {
    reset_termination();
    TerminationHooks hooks;
    hooks.write = [plain_output](std::string_view text) {
        if (plain_output != nullptr) plain_output->append(text);
    };
    hooks.key_prompt_wanted = [] { return false; };
    hooks.exit = [](int status) { throw ProgramEnded{status}; };
    set_termination_hooks(std::move(hooks));
}

}  // namespace hemquiz::testing
