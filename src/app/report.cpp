// The report: the name and the percentages join the six verdicts, and the 11 lines go to the end
// of results.txt and onto the screen, one line at a time, the file first. Then the program ends.
#include <array>
#include <string>
#include <string_view>

#include "app/results.h"
#include "app/stages.h"
#include "app/tables.h"
#include "console/console.h"
#include "files/file_service.h"
#include "runtime/errors.h"
#include "runtime/termination.h"

namespace hemquiz {
namespace {

constexpr std::string_view kResultsFileName = "results.txt";
constexpr int kResultsFile = 1;

std::string percentage_line(std::string_view label, const std::string& text) {
    std::string joined(label);
    joined += text;
    joined += '%';
    return joined;
}

}  // namespace

std::array<std::string, kReportHeadLines> report_head(const PersonName& name,
                                                      const Percentages& percentages) {
    return {name.full, std::string(kReportHeading),
            percentage_line(kReportLabels[0], percentages.left_text),
            percentage_line(kReportLabels[1], percentages.right_text),
            percentage_line(kReportLabels[2], percentages.mixed_text)};
}

void report_results() {
    RunTables& t = tables();
    break_check();
    const auto head = report_head(t.person_name, t.percentages);
    for (int n = 1; n <= kReportHeadLines; ++n) {
        break_check();
        t.result_report.at(n) = head[n - 1];
    }

    break_check();
    set_line(line::kOpenResultsFile);
    open_file(kResultsFileName, kResultsFile, kAppendMode);
    // A run's block reaches the file whole or not at all: a break, a signal or a failed write
    // before the close puts the file back as it was.
    keep_whole_until_closed(kResultsFile);

    for (int n = 1; n <= kReportLines; ++n) {
        break_check();
        set_line(line::kWriteResultsLine);
        write_line(kResultsFile, t.result_report.at(n));
        break_check();
        write_text(t.result_report.at(n), true);
    }

    break_check();
    set_line(line::kCloseResultsFile);
    close_file(kResultsFile);
    break_check();
    end_program();
}

}  // namespace hemquiz
