// The entry line of the prompted input and its editing keys, without any screen: a key text goes
// in, the changed line comes out together with what the display has to redraw.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hemquiz {

inline constexpr std::size_t kMaxEntryLength = 255;
// Characters typed faster than they are shown are put into the line in groups of this size.
inline constexpr std::size_t kMaxTypedGroup = 16;

// What one key did to the entry line.
struct EditResult {
    enum class Kind {
        Nothing,       // no change the display has to show
        Changed,       // the line changed from first_changed on (the cursor may have moved too)
        Moved,         // only the cursor moved
        Enter,         // the line is complete
        Break,         // Ctrl+C: the cursor went to the end, the program is to end
        Beep,          // refused or meaningless key: only the bell
        ToggleLabels,  // Ctrl+T: switch the function-key label row
    };
    Kind kind = Kind::Nothing;
    // Changed: the first position whose character differs, and the length before the change, so
    // that the cells a deletion freed can be blanked.
    std::size_t first_changed = 0;
    std::size_t old_length = 0;
    // Bells to sound: 1 for Beep; a Tab that ran into the length limit beeps once per refused
    // blank, also when it typed some.
    int beeps = 0;
};

class LineEditor {
  public:
    const std::string& line() const { return line_; }
    std::size_t cursor() const { return cursor_; }
    bool insert_mode() const { return insert_mode_; }

    // Acts on one key text: one character, or code 0 and a scan code.
    EditResult apply(std::string_view key);
    // Types up to kMaxTypedGroup characters at once; a group that would make the line longer
    // than kMaxEntryLength is refused as a whole with one beep.
    EditResult type_group(std::string_view characters);

    // Whether a key only types its own character, so that it may join a typed-ahead group.
    static bool types_itself(std::string_view key);

  private:
    std::string line_;
    std::size_t cursor_ = 0;
    bool insert_mode_ = false;

    std::size_t growth_of_typing(std::size_t count) const;
    bool type_character(char character);

    EditResult type_each(std::string_view characters);
    EditResult backspace();
    EditResult delete_under_cursor();
    EditResult move_to(std::size_t position);
    EditResult right();
    EditResult word_left();
    EditResult word_right();
    EditResult clear_to_end();
    EditResult clear_line();
};

// The one item a completed line holds, or nullopt when the line holds more than one and is to be
// refused. Leading blanks and tabs are skipped; a quoted item runs to the next quote (or the end)
// and may only be followed by blanks and tabs; an unquoted item runs to the end, loses its
// trailing blanks, and may not hold a comma.
std::optional<std::string> take_item(std::string_view line);

}  // namespace hemquiz
