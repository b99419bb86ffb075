// What the terminal type (TERM) tells before anything is sent to the terminal.
#pragma once

namespace hemquiz::term {

// False for a terminal that cannot place the cursor: TERM "dumb" (an editor's shell buffer, many
// log viewers), empty or unset. Such a terminal gets the stream form's output.
bool terminal_can_draw(const char* term);

}  // namespace hemquiz::term
