/*
 * Checks the texts the program writes when it ends and the order in which it closes down, without
 * ending the test process. capture_endings resets the termination state, records plain output in a
 * string and turns the exit into a ProgramEnded exception that carries the status. A test
 * therefore calls it first, then registers actions, sets the line and triggers an ending. The
 * signal tests look at the rule table and the fault texts directly and raise no signal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/errors.h"
#include "runtime/termination.h"
#include "runtime/wait.h"
#include "test_support.h"

namespace hemquiz {
namespace {

using testing::capture_endings;
using testing::ProgramEnded;

TEST(FatalReport, ReadsAsOneLineWithModuleFieldAndLocation) {
    EXPECT_EQ(fatal_report_line(53, 15),
              "File not found in line 15 of module HEMQUIZ  at address " + location_text(15));
    // The first 50 characters stop one letter short of the module name's end, which leaves the
    // address out of the comparison.
    EXPECT_EQ(fatal_report_line(62, 30).substr(0, 50),
              "Input past end of file in line 30 of module HEMQUI");
    const std::string location = location_text(1510);
    ASSERT_EQ(location.size(), 9u);
    // The location is four upper-case hex digits, a colon at index 4 and four more digits.
    for (size_t i = 0; i < location.size(); ++i) {
        if (i == 4) {
            EXPECT_EQ(location[i], ':');
        } else {
            EXPECT_TRUE(std::isdigit(location[i]) || (location[i] >= 'A' && location[i] <= 'F'))
                << location;
        }
    }
    EXPECT_NE(location_text(15), location_text(30));
}

TEST(FatalReport, CodesWithoutTextAreUnprintable) {
    EXPECT_EQ(error_message(255), "Unprintable error");
    EXPECT_EQ(error_message(1), "Unprintable error");
    EXPECT_EQ(error_message(76), "Path not found");
}

TEST(Endings, FatalErrorWritesReportRunsClosingThenRestoringAndExitsZero) {
    std::string out;
    // Comes before the registrations and set_line, because it resets both the action lists and the
    // current line.
    capture_endings(&out);
    std::vector<std::string> order;
    register_closing_action([&] { order.push_back("close"); });
    register_restoring_action([&] { order.push_back("restore"); });
    set_line(1510);
    try {
        fatal_error(75);
        // Reached only if fatal_error comes back; the exception must carry control past it.
        FAIL() << "fatal_error returned";
    } catch (const ProgramEnded& end) {
        EXPECT_EQ(end.status, 0);
    }
    EXPECT_EQ(out, "\r\nPath/File access error in line 1510 of module HEMQUIZ  at address " +
                       location_text(1510) + "\r\n");
    EXPECT_EQ(order, (std::vector<std::string>{"close", "restore"}));
}

TEST(Endings, BreakWritesMarkerWithoutLineEndAndNormalEndWritesNothing) {
    std::string out;
    capture_endings(&out);
    EXPECT_THROW(break_end(), ProgramEnded);
    EXPECT_EQ(out, "*Break*");
    out.clear();
    // Resets the termination state again, so the second ending does not start from what the first
    // one left.
    capture_endings(&out);
    EXPECT_THROW(end_program(), ProgramEnded);
    EXPECT_EQ(out, "");
}

TEST(Endings, KeyPromptOnlyWhenWanted) {
    // A terminal on both sides, whose key prompt counts its waits.
    struct PromptingConsole : EndingServices {
        int waits = 0;
        void before_plain_output() override {}
        void show_unfinished_entry() override {}
        bool key_prompt_wanted() override { return true; }
        void discard_typed_keys() override {}
        void wait_any_key() override { ++waits; }
        bool take_break_request() override { return false; }
    } console;
    std::string out;
    capture_endings(&out);
    set_ending_services(&console);
    EXPECT_THROW(break_end(), ProgramEnded);
    // The break marker has no line end of its own, so one must come before the prompt.
    EXPECT_EQ(out, "*Break*\r\nHit any key to return to system\r\n");
    EXPECT_EQ(console.waits, 1);
    // The normal end never prompts.
    out.clear();
    capture_endings(&out);
    set_ending_services(&console);
    EXPECT_THROW(end_program(), ProgramEnded);
    EXPECT_EQ(out, "");
}

TEST(Endings, FailureInClosingActionIsReportedAndTheRestStillCloses) {
    std::string out;
    capture_endings(&out);
    // The closing action runs twice. The first time 1 > 0 holds, the counter drops to 0 and the
    // action fails with error 61; the second time 0 > 0 is false and closed becomes 1. A count of
    // 0 would mean that the failure had cut the closing short.
    int failures_left = 1;
    int closed = 0;
    register_closing_action([&] {
        if (failures_left-- > 0) fatal_error(61);  // released before the report: not met again
        ++closed;
    });
    int restored = 0;
    register_restoring_action([&] { ++restored; });
    set_line(1530);
    EXPECT_THROW(end_program(), ProgramEnded);
    EXPECT_EQ(out, "\r\nDisk full in line 1530 of module HEMQUIZ  at address " +
                       location_text(1530) + "\r\n");
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(restored, 1);
}

// Every signal whose default action ends the process has a rule: none may end the program with the
// terminal left as the program set it. A fault has a number and a description of its own.
TEST(Endings, EverySignalThatEndsAProcessHasItsRule) {
    // SIGKILL also ends a process but cannot be caught, so no rule could cover it.
    constexpr int kEndingByDefault[] = {
        SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
        SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS, SIGXFSZ, SIGPOLL};
    for (const int signal_number : kEndingByDefault) {
        const auto rule =
            std::find_if(std::begin(kSignalRules), std::end(kSignalRules),
                         [&](const SignalRule& r) { return r.signal_number == signal_number; });
        // Must be an ASSERT: it leaves the test before the end iterator is dereferenced below.
        ASSERT_NE(rule, std::end(kSignalRules)) << strsignal(signal_number);
        if (rule->action == SignalAction::Fault) {
            EXPECT_EQ(fault_report(signal_number, false).find("R6099"), std::string::npos)
                << strsignal(signal_number);
        }
    }
    EXPECT_EQ(fault_report(SIGILL, false), "\r\nrun-time error R6025\r\n- illegal instruction\r\n");
}

TEST(Endings, FaultFormNamesTheFault) {
    // The signal number is the same in both calls; the second argument alone selects the stack
    // overflow text. Without it the report need only carry some R6 number.
    EXPECT_EQ(fault_report(11, true), "\r\nrun-time error R6000\r\n- stack overflow\r\n");
    EXPECT_NE(fault_report(11, false).find("run-time error R6"), std::string::npos);
}

}  // namespace
}  // namespace hemquiz
