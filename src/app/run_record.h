// hemquiz --record FILE: besides results.txt, one line per run appended to FILE for the person who
// studies the answers: when the run began and ended, how it ended, the name as typed, each answer
// with the seconds it took and, for a completed run, its results (the line's form is in
// results/record_format.h). results.txt is written exactly as without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hemquiz {

// Opens FILE for appending at the start, before the console takes the terminal; a file that
// cannot be written is named on standard error then, and the run goes on without a record. At
// whatever ending, the run's line is appended whole, under the lock results.txt takes.
void start_run_record(const std::string& file);

// After a failed append of `line` to the open file `fd`, whose size was `size_before`: cuts the
// file back to that size, but only where all that follows it is the start of `line`. On a share the
// size may come from a cache that is behind, and a line another machine appended meanwhile stays.
// True when the file is as it was.
bool take_back_torn_line(int fd, std::int64_t size_before, std::string_view line);

// The moments the record keeps; nothing without --record.
void record_question_shown();
void record_answer_taken(std::string_view letter);

}  // namespace hemquiz
