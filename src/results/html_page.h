// The page of hemquiz-results --html: one self-contained HTML file for a teacher to open, show
// and print. It holds no script and loads nothing: its style is in the page and its charts are
// inline SVG. First the class at a glance (how the left, right and mixed percentages are spread,
// and how many runs lean each way in each of the six groups), then the table of runs, then the
// runs that did not finish. Written in pieces, like the other forms, so that any number of runs
// passes in the same memory.
#pragma once

#include <string>
#include <string_view>

#include "results/block_reader.h"
#include "results/run_output.h"

namespace hemquiz::results {

// Text as HTML shows it: &, <, >, " and ' written as references.
std::string html_escape(std::string_view utf8);

// The page up to the first row of the table of runs.
std::string html_head(const Summary& summary);
void append_html_row(std::string& out, const RunRecord& run, bool dated);
// The end of the table of runs; the list of the runs that did not finish follows when there are.
std::string html_runs_end(const Summary& summary);
void append_html_unfinished_row(std::string& out, const RunRecord& run);
std::string html_end(const Summary& summary);

}  // namespace hemquiz::results
