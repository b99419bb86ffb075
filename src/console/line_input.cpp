#include "console/line_input.h"

#include <algorithm>
#include <new>
#include <optional>

#include "console/console.h"
#include "console/line_editor.h"
#include "runtime/errors.h"
#include "runtime/termination.h"

namespace hemquiz {
namespace {

// The entry line as the screen shows it. The screen cursor is only ever moved relative to where
// it stands, one cell at a time (forward by writing again what the cell holds, back by
// cursor_back), so the entry keeps its place when writing it has scrolled the window.
class EntryDisplay {
  public:
    // Nothing is drawn while editing in the stream form; the line is written out at Enter.
    EntryDisplay() : drawn_(!console_stream_output()) {}

    void show_change(const std::string& line, const EditResult& change, std::size_t cursor);
    void move_cursor_to(const std::string& line, std::size_t position);
    void finish(const std::string& line);

  private:
    bool drawn_;
    std::size_t shown_cursor_ = 0;  // cells from the start of the entry to the screen cursor

    void write_from(const std::string& line, std::size_t first, std::size_t old_length);
};

void EntryDisplay::show_change(const std::string& line, const EditResult& change,
                               std::size_t cursor) {
    if (!drawn_) {
        hold_unwritten_entry(line);
        return;
    }
    move_cursor_to(line, change.first_changed);
    write_from(line, change.first_changed, change.old_length);
    move_cursor_to(line, cursor);
}

// The line from `first` to its end, then blanks over the cells a deletion has freed.
void EntryDisplay::write_from(const std::string& line, std::size_t first, std::size_t old_length) {
    for (std::size_t position = first; position < line.size(); ++position) {
        write_shown(static_cast<unsigned char>(line[position]));
    }
    for (std::size_t position = line.size(); position < old_length; ++position) write_shown(' ');
    shown_cursor_ = std::max(line.size(), old_length);
}

// Forward moves only pass over characters of the line, which are on the screen already.
void EntryDisplay::move_cursor_to(const std::string& line, std::size_t position) {
    if (!drawn_) return;
    for (; shown_cursor_ < position; ++shown_cursor_) {
        write_shown(static_cast<unsigned char>(line[shown_cursor_]));
    }
    for (; shown_cursor_ > position; --shown_cursor_) cursor_back();
}

// The screen line ends from the row the cursor stands on, wherever that is in the entry.
void EntryDisplay::finish(const std::string& line) {
    if (!drawn_) {
        hold_unwritten_entry({});
        for (const char character : line) write_shown(static_cast<unsigned char>(character));
    }
    write_text("", true);
}

void write_prompt(std::string_view prompt) {
    for (const char character : prompt) write_shown(static_cast<unsigned char>(character));
    for (const char character : kPromptSuffix) write_shown(static_cast<unsigned char>(character));
}

// Characters typed faster than they are shown join the first one, up to a group of 16. Bytes
// from a stream are taken one at a time.
std::string typed_group(const std::string& first_key) {
    std::string group = first_key;
    if (console_stream_input()) return group;
    while (group.size() < kMaxTypedGroup && LineEditor::types_itself(peek_key())) {
        group += poll_key();
    }
    return group;
}

EditResult apply_key(LineEditor& editor, const std::string& key) {
    if (!LineEditor::types_itself(key)) return editor.apply(key);
    const std::string group = typed_group(key);
    return group.size() == 1 ? editor.apply(group) : editor.type_group(group);
}

CursorShape cursor_shape_for(const LineEditor& editor) {
    return editor.insert_mode() ? CursorShape::HalfBlock : CursorShape::Underline;
}

// Edits one line until Enter and ends the screen line; returns the whole entry line.
std::string edit_line() {
    LineEditor editor;
    EntryDisplay display;
    for (;;) {
        show_cursor(cursor_shape_for(editor));
        const std::string key = wait_key();
        hide_cursor();
        const EditResult result = apply_key(editor, key);
        switch (result.kind) {
            case EditResult::Kind::Changed:
                display.show_change(editor.line(), result, editor.cursor());
                break;
            case EditResult::Kind::Moved:
                display.move_cursor_to(editor.line(), editor.cursor());
                break;
            case EditResult::Kind::Enter:
                display.finish(editor.line());
                return editor.line();
            case EditResult::Kind::Break:
                display.move_cursor_to(editor.line(), editor.cursor());
                break_end();
            case EditResult::Kind::ToggleLabels:
                toggle_key_labels();
                break;
            case EditResult::Kind::Nothing:
            case EditResult::Kind::Beep:
                break;
        }
        for (int bell = 0; bell < result.beeps; ++bell) beep();
    }
}

// No room for the item: its message on a line of its own, and the line counts as refused.
std::optional<std::string> item_of(const std::string& line) {
    try {
        return take_item(line);
    } catch (const std::bad_alloc&) {
        write_text("", true);
        write_text(error_message(err::kOutOfStringSpace), false);
        return std::nullopt;
    }
}

// The row below the entry is passed over; the refused attempt stays on the screen.
void refuse_line() {
    write_text("", true);
    write_text(kRedoFromStart, true);
}

}  // namespace

std::string prompted_input(std::string_view prompt) {
    for (;;) {
        write_prompt(prompt);
        const std::string line = edit_line();
        if (std::optional<std::string> item = item_of(line)) return std::move(*item);
        refuse_line();
    }
}

}  // namespace hemquiz
