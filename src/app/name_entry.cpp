// The name entry: first and last name, the full name shown, and Y or N to confirm.
#include <string>
#include <string_view>

#include "app/stages.h"
#include "app/statements.h"
#include "console/console.h"
#include "console/line_input.h"
#include "runtime/errors.h"
#include "runtime/termination.h"

namespace hemquiz {
namespace {

// The two counting pauses: short, and the second five times the first. Nothing else runs in them,
// not even the break check; a key typed meanwhile waits for the next poll.
constexpr int kShortPauseMs = 20;
constexpr int kLongPauseMs = 5 * kShortPauseMs;

constexpr std::string_view kNameIntro = "    Your name is: ";
constexpr std::string_view kConfirmLines[] = {
    "",
    "    If this is wrong press the N key to enter your name again.",
    "",
    "    If your name is entered correctly then press the Y key.",
};

void counting_pause(int milliseconds) {
    update_display();
    sleep_unchecked(milliseconds);
}

// Asked again without clearing the screen, each row shows only the new attempt: what an earlier,
// longer name left there would otherwise read as part of the name being confirmed.
std::string ask_name(int row, int line_number, std::string_view prompt) {
    statement::locate(row, 5);
    clear_to_row_end();
    break_check();
    set_line(line_number);
    return prompted_input(prompt);
}

void show_full_name() {
    PersonName& name = tables().person_name;
    name.full = name.first + " " + name.last;
    statement::write_text("", true);
    clear_to_row_end();
    statement::write_text(kNameIntro, false);
    statement::write_text(name.full, true);
}

void ask_for_confirmation() {
    for (std::string_view line : kConfirmLines) statement::write_text(line, true);
}

}  // namespace

void enter_name() {
    PersonName& name = tables().person_name;
    for (;;) {
        name.first = ask_name(13, line::kFirstNamePrompt, "Type your 1st name");
        name.last = ask_name(14, line::kLastNamePrompt, "Type your last name");
        counting_pause(kShortPauseMs);
        show_full_name();
        counting_pause(kLongPauseMs);
        break_check();
        beep();
        ask_for_confirmation();
        const std::string key = poll_until_key();
        if (key == "n" || key == "N") {
            statement::clear_screen();
            continue;
        }
        if (key == "y" || key == "Y") {
            statement::clear_screen();
            return;
        }
        // Any other key: ask again over what is on the screen.
    }
}

}  // namespace hemquiz
