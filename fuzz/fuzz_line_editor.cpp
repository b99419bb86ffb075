// Key streams through the line editor, and the item rule on every line that Enter completes.
//
// Input layout: a sequence of key texts, each one byte other than 0, or 0 and a scan code. The
// pair 0 0 is no key: it marks the moment the display caught up, which ends a typed-ahead group.
// Keys that type themselves are put into the line in groups of up to 16, as the prompted input
// does with keys typed faster than they are shown.
//
// Checked after every key or group: the line holds at most 255 characters and the cursor stands
// within it; a change leaves everything before its first changed position as it was and reports
// the old length; a result that is no change leaves the line alone; a group is taken whole or
// refused whole. On Enter, the item taken from the line is a part of it that obeys the rule.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/line_editor.h"

namespace {

using hemquiz::EditResult;
using hemquiz::kMaxEntryLength;
using hemquiz::kMaxTypedGroup;
using hemquiz::LineEditor;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_line_editor: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

void check_item(const std::string& line) {
    const std::optional<std::string> item = hemquiz::take_item(line);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) {
        check(item && item->empty(), "a blank line does not give the empty item");
        return;
    }
    if (!item) {
        // Refused: an unquoted comma, or something other than blanks after the closing quote.
        if (line[start] != '"') {
            check(line.find(',', start) != std::string::npos, "a line without a comma refused");
        } else {
            const std::size_t closing = line.find('"', start + 1);
            check(closing != std::string::npos &&
                      line.find_first_not_of(" \t", closing + 1) != std::string::npos,
                  "a quoted line with nothing after the closing quote refused");
        }
        return;
    }
    check(item->size() <= line.size() - start, "an item longer than the line");
    if (line[start] == '"') {
        check(line.compare(start + 1, item->size(), *item) == 0, "not the quoted text");
        check(item->find('"') == std::string::npos, "a quoted item holds a quote");
    } else {
        check(line.compare(start, item->size(), *item) == 0, "not the text of the line");
        check(item->find(',') == std::string::npos, "an unquoted item holds a comma");
        check(item->empty() || item->back() != ' ', "an unquoted item ends in a blank");
        check(line.find_first_not_of(' ', start + item->size()) == std::string::npos,
              "an unquoted item lost more than its trailing blanks");
    }
}

void check_step(const LineEditor& editor, const std::string& before, const EditResult& result) {
    const std::string& line = editor.line();
    check(line.size() <= kMaxEntryLength, "a line longer than 255");
    check(editor.cursor() <= line.size(), "the cursor beyond the end of the line");
    check(result.beeps >= 0, "a negative number of bells");
    if (result.kind == EditResult::Kind::Changed) {
        check(result.old_length == before.size(), "a change with a wrong old length");
        check(result.first_changed <= before.size() && result.first_changed <= line.size(),
              "a change beyond the end of the line");
        check(line.compare(0, result.first_changed, before, 0, result.first_changed) == 0,
              "a change before its first changed position");
    } else {
        check(line == before, "the line changed without a change being reported");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    LineEditor editor;
    std::string group;  // keys that type themselves, not yet put into the line

    const auto put_group = [&] {
        if (group.empty()) return;
        const std::string before = editor.line();
        const std::size_t cursor = editor.cursor();
        if (group.size() == 1) {
            check_step(editor, before, editor.apply(group));
        } else {
            const EditResult result = editor.type_group(group);
            check_step(editor, before, result);
            if (result.kind == EditResult::Kind::Beep) {
                check(result.beeps == 1 && editor.cursor() == cursor, "a group partly refused");
            } else {
                check(result.kind == EditResult::Kind::Changed && result.beeps == 0 &&
                          editor.cursor() == cursor + group.size(),
                      "a group partly typed");
            }
        }
        group.clear();
    };

    for (std::size_t at = 0; at < size;) {
        std::string key(1, char(data[at++]));
        if (key[0] == '\0') {
            if (at == size) break;
            key += char(data[at++]);
            if (key[1] == '\0') {
                put_group();
                continue;
            }
        }
        if (LineEditor::types_itself(key)) {
            group += key;
            if (group.size() == kMaxTypedGroup) put_group();
            continue;
        }
        put_group();
        const std::string before = editor.line();
        const EditResult result = editor.apply(key);
        check_step(editor, before, result);
        if (result.kind == EditResult::Kind::Enter) {
            check_item(editor.line());
            editor = LineEditor{};
        } else if (result.kind == EditResult::Kind::Break) {
            check(editor.cursor() == editor.line().size(), "Break left the cursor inside");
            editor = LineEditor{};
        }
    }
    put_group();
    check_item(editor.line());
    return 0;
}
