// hemquiz: a questionnaire on left-brain and right-brain ways of thinking.
#include <new>

#include "app/command_line.h"
#include "app/run_record.h"
#include "app/stages.h"
#include "console/console.h"
#include "files/file_service.h"
#include "runtime/termination.h"

int main(int argc, char** argv) {
    if (auto answer = hemquiz::command_line_answer(argc, argv)) {
        return hemquiz::give_answer(*answer);
    }
    // Before the console takes the terminal, so that a record that cannot be written is named
    // where it stays in sight.
    if (auto record = hemquiz::record_file(argc, argv)) hemquiz::start_run_record(*record);
    int stack_marker = 0;
    hemquiz::note_stack_base(&stack_marker);
    hemquiz::install_crash_handlers();
    try {
        hemquiz::start_console();
        hemquiz::start_file_service();
    } catch (const std::bad_alloc&) {
        hemquiz::startup_failure(hemquiz::StartupFailure::OutOfMemory);
    }
    hemquiz::run_questionnaire();
    hemquiz::end_program();
}
