// The prompted line input: a prompt, "? ", one edited line, one item taken from it.
#pragma once

#include <string>
#include <string_view>

namespace hemquiz {

inline constexpr std::string_view kPromptSuffix = "? ";
inline constexpr std::string_view kRedoFromStart = "Redo from start";

// Writes the prompt and "? " at the cursor, lets the user edit one line and returns the one item
// the line holds; a line that holds more is refused with "Redo from start" and asked again.
std::string prompted_input(std::string_view prompt);

}  // namespace hemquiz
