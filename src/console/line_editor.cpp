/*
 * Looks a key text up in two tables to find its action, then carries that action out on a line
 * held as a string, a cursor and an insert flag. LineEditor::apply is the way in for single keys
 * and type_group for typed-ahead runs; both end in type_each when characters are to be typed. The
 * private edits note the old length before they change the line, so that the EditResult tells a
 * display where to start writing and how many freed cells to blank. The cursor stays between 0 and
 * the line's length, and the subtractions and erasures rely on it. take_item stands apart: it
 * keeps no state and reads the one item out of a completed line.
 */
#include "console/line_editor.h"

#include <array>

#include "term/scan_codes.h"

namespace hemquiz {
namespace {

namespace scan = term::scan;

// What a key asks for, as opposed to EditResult::Kind, which tells what came of it: Left at
// position 0 is the action Left with the result Nothing.
enum class Action : unsigned char {
    Ignore,  // no effect, no bell
    TypeIt,
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    WordLeft,
    WordRight,
    ClearToEnd,
    ClearLine,
    ToggleInsert,
    Tab,
    ToggleLabels,
    Break,
    InsertOff,  // no effect but switching insert mode off
    Beep,
};

using enum Action;

// The one-character keys below 32, by code. Every code from 32 up types itself.
constexpr std::array<Action, 32> kControlCharacterActions = {
    Ignore,        // 0: never a one-character key
    TypeIt,        // 1 Ctrl+A
    WordLeft,      // 2 Ctrl+B
    Break,         // 3 Ctrl+C
    TypeIt,        // 4 Ctrl+D
    ClearToEnd,    // 5 Ctrl+E
    WordRight,     // 6 Ctrl+F
    Beep,          // 7 Ctrl+G
    Backspace,     // 8 Backspace, Ctrl+H
    Tab,           // 9 Tab, Ctrl+I
    InsertOff,     // 10 Ctrl+J, Ctrl+Enter
    Home,          // 11 Ctrl+K
    Beep,          // 12 Ctrl+L
    Enter,         // 13 Enter, Ctrl+M
    End,           // 14 Ctrl+N
    TypeIt,        // 15 Ctrl+O
    TypeIt,        // 16 Ctrl+P
    TypeIt,        // 17 Ctrl+Q
    ToggleInsert,  // 18 Ctrl+R
    TypeIt,        // 19 Ctrl+S
    ToggleLabels,  // 20 Ctrl+T
    ClearLine,     // 21 Ctrl+U
    TypeIt,        // 22 Ctrl+V
    TypeIt,        // 23 Ctrl+W
    TypeIt,        // 24 Ctrl+X
    TypeIt,        // 25 Ctrl+Y
    TypeIt,        // 26 Ctrl+Z
    ClearLine,     // 27 Esc
    Right,         // 28
    Left,          // 29
    Beep,          // 30
    Beep,          // 31
};

// Both ends belong to the range, so a single key is written with the same code twice.
struct ScanRange {
    unsigned char first;
    unsigned char last;
    Action action;
};

// The keys without a character, by scan code. Scan codes not listed are ignored silently.
constexpr ScanRange kScanKeyActions[] = {
    {scan::kShiftTab, scan::kShiftTab, Beep},
    {scan::kAltQ, scan::kAltP, Beep},  // Alt+Q to Alt+P
    {scan::kAltA, scan::kAltL, Beep},  // Alt+A to Alt+L
    {scan::kAltZ, scan::kAltM, Beep},  // Alt+Z to Alt+M
    {scan::kF1, scan::kF10, Ignore},   // no key texts are assigned
    {scan::kHome, scan::kHome, Home},
    {scan::kUp, scan::kUp, Beep},
    {scan::kPageUp, scan::kPageUp, Beep},
    {scan::kLeft, scan::kLeft, Left},
    {scan::kRight, scan::kRight, Right},
    {scan::kEnd, scan::kEnd, End},
    {scan::kDown, scan::kDown, Beep},
    {scan::kPageDown, scan::kPageDown, Beep},
    {scan::kInsert, scan::kInsert, ToggleInsert},
    {scan::kDelete, scan::kDelete, Delete},
    {scan::kShiftF1, scan::kAltF10, Beep},  // Shift, Ctrl and Alt with F1 to F10
    {scan::kCtrlLeft, scan::kCtrlLeft, WordLeft},
    {scan::kCtrlRight, scan::kCtrlRight, WordRight},
    {scan::kCtrlEnd, scan::kCtrlEnd, ClearToEnd},
    {scan::kCtrlPageDown, scan::kCtrlPageDown, Beep},
    {scan::kCtrlHome, scan::kCtrlHome, Beep},
    {scan::kAlt1, scan::kAlt9, Beep},  // Alt+1 to Alt+9
    {scan::kF11, scan::kF12, Ignore},
};

// The first range that holds the code decides, so an entry overlapping an earlier one would lose
// the shared codes.
constexpr Action scan_key_action(unsigned char scan_code) {
    for (const ScanRange& range : kScanKeyActions) {
        if (scan_code >= range.first && scan_code <= range.last) return range.action;
    }
    return Ignore;
}

// An empty key is ignored, so types_itself is false for it; that ends the gathering of a typed
// group when no key is waiting.
Action action_of(std::string_view key) {
    if (key.size() == 1) {
        // Without the cast, a character from 128 up could be negative where char is signed and
        // would not index or compare as its code.
        const auto code = static_cast<unsigned char>(key[0]);
        return code < kControlCharacterActions.size() ? kControlCharacterActions[code] : TypeIt;
    }
    if (key.size() == 2 && key[0] == '\0') {
        return scan_key_action(static_cast<unsigned char>(key[1]));
    }
    return Ignore;
}

// Typing, Tab, Backspace and Delete leave insert mode as it is. ToggleInsert must stay out of this
// list: apply asks after the action has run, and would undo the switching on.
constexpr bool switches_insert_off(Action action) {
    switch (action) {
        case Enter:
        case Left:
        case Right:
        case Home:
        case End:
        case WordLeft:
        case WordRight:
        case ClearToEnd:
        case ClearLine:
        case InsertOff:
            return true;
        default:
            return false;
    }
}

// Plain ASCII letters and digits; a character from 128 up, an underscore or an apostrophe
// separates words.
bool is_word_character(char character) {
    return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'Z') ||
           (character >= 'a' && character <= 'z');
}

EditResult changed(std::size_t first_changed, std::size_t old_length, int beeps = 0) {
    return {EditResult::Kind::Changed, first_changed, old_length, beeps};
}

EditResult of_kind(EditResult::Kind kind) {
    return {kind, 0, 0, 0};
}

EditResult beeping(int beeps) {
    return {EditResult::Kind::Beep, 0, 0, beeps};
}

}  // namespace

bool LineEditor::types_itself(std::string_view key) {
    return action_of(key) == TypeIt;
}

EditResult LineEditor::apply(std::string_view key) {
    const Action action = action_of(key);
    EditResult result;
    switch (action) {
        case TypeIt:
            result = type_each(key);
            break;
        case Enter:
            result = of_kind(EditResult::Kind::Enter);
            break;
        case Backspace:
            result = backspace();
            break;
        case Delete:
            result = delete_under_cursor();
            break;
        case Left:
            // The position is unsigned, so 0 is kept apart; subtracting 1 from it would wrap
            // round.
            result = move_to(cursor_ == 0 ? 0 : cursor_ - 1);
            break;
        case Right:
            result = right();
            break;
        case Home:
            result = move_to(0);
            break;
        case End:
            result = move_to(line_.size());
            break;
        case WordLeft:
            result = word_left();
            break;
        case WordRight:
            result = word_right();
            break;
        case ClearToEnd:
            result = clear_to_end();
            break;
        case ClearLine:
            result = clear_line();
            break;
        case ToggleInsert:
            // The result stays Nothing; the new mode is seen through insert_mode(), which the
            // caller reads for the cursor shape before the next key.
            insert_mode_ = !insert_mode_;
            break;
        case Tab:
            // Blanks up to the next multiple of 8: 3 from position 5, a full 8 from position 8.
            // They are typed like other characters, so outside insert mode they overwrite.
            result = type_each(std::string(8 - cursor_ % 8, ' '));
            break;
        case ToggleLabels:
            result = of_kind(EditResult::Kind::ToggleLabels);
            break;
        case Break:
            cursor_ = line_.size();
            result = of_kind(EditResult::Kind::Break);
            break;
        case Beep:
            result = beeping(1);
            break;
        case Ignore:
        case InsertOff:
            break;
    }
    // Goes by the action, not the result: Left at position 0 moves nothing and still ends insert
    // mode.
    if (switches_insert_off(action)) insert_mode_ = false;
    return result;
}

EditResult LineEditor::type_group(std::string_view characters) {
    // Checked before anything is typed, so a refused group leaves line and cursor untouched. With
    // 250 characters, inserting 6 is refused; overwriting from position 246 is accepted, as the
    // line grows by only 2.
    if (line_.size() + growth_of_typing(characters.size()) > kMaxEntryLength) return beeping(1);
    return type_each(characters);
}

// How much longer the line gets when count characters are typed at the cursor.
std::size_t LineEditor::growth_of_typing(std::size_t count) const {
    if (insert_mode_) return count;
    // With 10 characters and the cursor at 8, typing 5 overwrites 2 and lengthens the line by 3.
    const std::size_t overwritten = line_.size() - cursor_;
    return count > overwritten ? count - overwritten : 0;
}

// False when the character would lengthen a full line. Overwriting still works at full length.
bool LineEditor::type_character(char character) {
    if (!insert_mode_ && cursor_ < line_.size()) {
        line_[cursor_] = character;
    } else {
        if (line_.size() >= kMaxEntryLength) return false;
        line_.insert(cursor_, 1, character);
    }
    ++cursor_;
    return true;
}

// Each character is typed on its own; one that finds the line full is refused with a bell.
EditResult LineEditor::type_each(std::string_view characters) {
    const std::size_t first_changed = cursor_;
    const std::size_t old_length = line_.size();
    int refused = 0;
    for (const char character : characters) {
        if (!type_character(character)) ++refused;
    }
    // An unmoved cursor means that nothing was typed. A Tab at the end of 250 characters asks for
    // 6 blanks: 5 fit, so the result is Changed with one bell.
    if (cursor_ == first_changed) return beeping(refused);
    return changed(first_changed, old_length, refused);
}

// At position 0 Backspace removes the character under the cursor instead of the one before it.
EditResult LineEditor::backspace() {
    if (line_.empty()) return {};
    const std::size_t old_length = line_.size();
    // The line is not empty here, so with or without this step the cursor is on a character that
    // can be erased.
    if (cursor_ > 0) --cursor_;
    line_.erase(cursor_, 1);
    return changed(cursor_, old_length);
}

EditResult LineEditor::delete_under_cursor() {
    if (cursor_ == line_.size()) return {};
    const std::size_t old_length = line_.size();
    line_.erase(cursor_, 1);
    return changed(cursor_, old_length);
}

// The position is not checked; callers pass one from 0 to the line's length.
EditResult LineEditor::move_to(std::size_t position) {
    if (position == cursor_) return {};
    cursor_ = position;
    return of_kind(EditResult::Kind::Moved);
}

// At the end of the line the Right arrow types a blank.
EditResult LineEditor::right() {
    if (cursor_ < line_.size()) return move_to(cursor_ + 1);
    return type_each(" ");
}

// Separators are passed first, then the word before them: in "ab  cd" the cursor goes from 6 to 4,
// then to 0.
EditResult LineEditor::word_left() {
    std::size_t position = cursor_;
    while (position > 0 && !is_word_character(line_[position - 1])) --position;
    while (position > 0 && is_word_character(line_[position - 1])) --position;
    return move_to(position);
}

// The reverse order, ending at the start of the next word: in "ab  cd" from 0 to 4, and from there
// to the end, 6.
EditResult LineEditor::word_right() {
    std::size_t position = cursor_;
    while (position < line_.size() && is_word_character(line_[position])) ++position;
    while (position < line_.size() && !is_word_character(line_[position])) ++position;
    return move_to(position);
}

EditResult LineEditor::clear_to_end() {
    if (cursor_ == line_.size()) return {};
    const std::size_t old_length = line_.size();
    // Everything from the cursor on goes; the line now ends at first_changed, so the display has
    // only blanks to write.
    line_.erase(cursor_);
    return changed(cursor_, old_length);
}

EditResult LineEditor::clear_line() {
    if (line_.empty()) return {};
    const std::size_t old_length = line_.size();
    line_.clear();
    cursor_ = 0;
    return changed(0, old_length);
}

namespace {

constexpr std::string_view kBlankOrTab = " \t";

// Takes the text behind the opening quote. Commas and blanks inside the quotes are kept: "a,b"
// gives a,b. A quote cannot be part of the item, since the first one found closes it.
std::optional<std::string> quoted_item(std::string_view after_quote) {
    const std::size_t closing = after_quote.find('"');
    if (closing == std::string_view::npos) return std::string{after_quote};
    const std::string_view tail = after_quote.substr(closing + 1);
    if (tail.find_first_not_of(kBlankOrTab) != std::string_view::npos) return std::nullopt;
    return std::string{after_quote.substr(0, closing)};
}

// Only blanks are removed from the end; trailing tabs stay part of the item.
std::optional<std::string> unquoted_item(std::string_view text) {
    // A comma anywhere refuses the line, even as its last character. A quote that is not at the
    // start is an ordinary character.
    if (text.find(',') != std::string_view::npos) return std::nullopt;
    const std::size_t last = text.find_last_not_of(' ');
    return std::string{text.substr(0, last == std::string_view::npos ? 0 : last + 1)};
}

}  // namespace

std::optional<std::string> take_item(std::string_view line) {
    const std::size_t start = line.find_first_not_of(kBlankOrTab);
    // An empty or blank line is not refused: it holds the empty item, so Enter alone is an answer.
    if (start == std::string_view::npos) return std::string{};
    const std::string_view rest = line.substr(start);
    if (rest.front() == '"') return quoted_item(rest.substr(1));
    return unquoted_item(rest);
}

}  // namespace hemquiz
