// The name entry: first and last name, the full name shown, and Y or N to confirm.
#include <time.h>

#include <string>
#include <string_view>

#include "app/stages.h"
#include "console/console.h"
#include "console/line_input.h"
#include "runtime/errors.h"
#include "runtime/termination.h"

namespace hemquiz {
namespace {

// The two counting pauses: short, and the second five times the first. Nothing else runs in them,
// not even the break check; a key typed meanwhile waits for the next poll.
constexpr long kShortPauseMs = 20;
constexpr long kLongPauseMs = 5 * kShortPauseMs;

constexpr std::string_view kNameIntro = "    Your name is: ";
constexpr std::string_view kConfirmLines[] = {
    "",
    "    If this is wrong press the N key to enter your name again.",
    "",
    "    If your name is entered correctly then press the Y key.",
};

void counting_pause(long milliseconds) {
    update_display();
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

// Asked again without clearing the screen, each row shows only the new attempt: what an earlier,
// longer name left there would otherwise read as part of the name being confirmed.
std::string ask_name(int row, int line_number, std::string_view prompt) {
    break_check();
    locate(row, 5);
    clear_to_row_end();
    break_check();
    set_line(line_number);
    return prompted_input(prompt);
}

void show_full_name() {
    PersonName& name = tables().person_name;
    name.full = name.first + " " + name.last;
    break_check();
    write_text("", true);
    clear_to_row_end();
    break_check();
    write_text(kNameIntro, false);
    break_check();
    write_text(name.full, true);
}

void ask_for_confirmation() {
    for (std::string_view line : kConfirmLines) {
        break_check();
        write_text(line, true);
    }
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
            break_check();
            clear_screen();
            continue;
        }
        if (key == "y" || key == "Y") {
            break_check();
            clear_screen();
            return;
        }
        // Any other key: ask again over what is on the screen.
    }
}

}  // namespace hemquiz
