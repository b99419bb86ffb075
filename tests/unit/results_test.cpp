#include "app/results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "app/stages.h"
#include "app/tables.h"

namespace hemquiz {
namespace {

class Results : public ::testing::Test {
  protected:
    // Scoring writes to the one shared set of tables, so it is reset before each test; otherwise
    // counts from an earlier test would add to the next one's.
    void SetUp() override { tables() = RunTables{}; }
};

// Every question scored `letter`.
QuestionResults all_scored(const std::string& letter) {
    QuestionResults results;
    results.letters.fill(letter);
    return results;
}

bool same_tally(const Tally& a, const Tally& b) {
    return a.L == b.L && a.R == b.R && a.I == b.I;
}

TEST_F(Results, PercentageOfEveryCount) {
    // Indexed by the count, from 0 to 36. The values are not plain rounding: 2 of 36 is 5.56 and
    // gives 6, but 20 of 36 is 55.56 and gives 55. A formula put in place of them has to match
    // every entry.
    constexpr std::array<int, kQuestionCount + 1> expected = {
        0,  3,  6,  8,  11, 14, 17, 19, 22, 25, 28, 30, 33, 36, 39, 42, 44, 47, 50,
        53, 55, 58, 61, 64, 66, 69, 72, 75, 78, 80, 83, 86, 89, 91, 94, 97, 100};
    for (int count = 0; count <= kQuestionCount; ++count) {
        EXPECT_EQ(percentage_of(count), expected[count]) << "count " << count;
    }
}

// The three percentages are shown as they come, even when they do not add up to 100.
TEST_F(Results, PercentagesKeepTheirTextsUnadjusted) {
    struct Case {
        Tally counts;
        std::array<const char*, 3> texts;
    };
    // The sums differ on purpose: 12, 12, 12 gives 99 and 2, 2, 32 gives 101. Each text starts
    // with one blank whatever the number of digits, so it is not padded to a fixed width.
    const Case cases[] = {
        {{13, 13, 10}, {" 36", " 36", " 28"}}, {{36, 0, 0}, {" 100", " 0", " 0"}},
        {{12, 12, 12}, {" 33", " 33", " 33"}}, {{0, 3, 33}, {" 0", " 8", " 91"}},
        {{2, 2, 32}, {" 6", " 6", " 89"}},
    };
    for (const Case& c : cases) {
        const Percentages p = percentages_of(c.counts);
        EXPECT_EQ(p.left, percentage_of(c.counts.L));
        EXPECT_EQ(p.left_text, c.texts[0]);
        EXPECT_EQ(p.right_text, c.texts[1]);
        EXPECT_EQ(p.mixed_text, c.texts[2]);
    }
}

TEST_F(Results, TallyAnswerCountsTheKeyLetterAndRecordsIt) {
    RunTables& t = tables();
    for (int position = 1; position <= kKeyLength; ++position) {
        // The reset in SetUp leaves the key without these letters, so the test fills it from
        // answer_key_text, one letter per entry, before it scores an answer.
        t.answer_key.entries[position - 1] = std::string(1, answer_key_text[position - 1]);
    }
    struct Case {
        int question;
        int key_position;
        const char* letter;
    };
    // Question 1 "A", question 2 "B", question 3 "C", question 36 "C".
    const Case cases[] = {{1, 1, "L"}, {2, 5, "R"}, {3, 9, "L"}, {36, 108, "I"}};
    // Each question has three key positions in a row, so a position is (question - 1) * 3 plus 1,
    // 2 or 3 for A, B or C: question 2 with "B" is 3 + 2 = 5, and question 36 with "C" is 105 + 3
    // = 108.
    for (const Case& c : cases) {
        tally_answer(c.question, c.key_position);
        EXPECT_EQ(t.question_results.at(c.question), c.letter) << "question " << c.question;
    }
    // Questions 1 and 3 scored L, 2 scored R and 36 scored I. Question 4 was not answered, and its
    // result stays empty.
    EXPECT_TRUE(same_tally(t.overall, {2, 1, 1}));
    EXPECT_EQ(t.question_results.at(4), "");
}

TEST_F(Results, GroupVerdictNeedsAStrictMaximum) {
    struct Case {
        int group;
        Tally tally;
        std::string_view sentence;  // empty: inconclusive
    };
    const Case cases[] = {
        {1, {3, 1, 1}, "You show preference for processing visual info as labels or symbols"},
        {1, {1, 3, 1}, "You show preference for processing visual info as mental images"},
        {1, {0, 0, 5}, "You show balance for processing visual info as both symbols & images"},
        {2, {1, 2, 3}, "You show balance in dealing with both simple and complex problems"},
        {2, {2, 2, 2}, ""},
        {2, {3, 3, 0}, ""},
        {2, {0, 4, 2}, "You show preference for complex multi-dimensional problems"},
        {3, {2, 1, 2}, ""},
        {3, {1, 2, 2}, ""},
        {3, {3, 1, 1}, "You prefer convergent problem solving to find a unique solution"},
        {4, {2, 2, 0}, ""},
        {4, {0, 3, 1}, "You prefer precise visual and non-verbal communication"},
        {5, {4, 0, 0}, "You prefer rational intellectual reasoning"},
        {5, {1, 1, 2}, "You show a balance between being intellectual and being creative"},
        {6, {0, 0, 4}, "You show balance in using analytic and synthetic skills"},
        {6, {1, 3, 0}, "You prefer to combine parts into holistic concepts"},
        {6, {2, 1, 1}, "You prefer to separate wholes into systematic parts"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(group_verdict(c.group, c.tally), c.sentence)
            << "group " << c.group << ": " << c.tally.L << " " << c.tally.R << " " << c.tally.I;
    }
}

TEST_F(Results, AGroupWhoseQuestionsAllScoredOneLetterTakesThatSentence) {
    for (int group = 1; group <= kGroupCount; ++group) {
        // Expected sentences come from the table itself, so this checks that each letter picks its
        // own column for each group, not how the sentences are worded.
        const CategoryGroup& entry = CategoryTable[group - 1];
        EXPECT_EQ(group_verdict(group, count_group(group, all_scored("L"))), entry.l_sentence);
        EXPECT_EQ(group_verdict(group, count_group(group, all_scored("R"))), entry.r_sentence);
        EXPECT_EQ(group_verdict(group, count_group(group, all_scored("I"))), entry.i_sentence);
    }
}

// A changed answer moves the tally of the one group that holds the question, and of no other;
// questions 1, 3, 11, 13, 14, 15, 19 and 29 belong to none.
TEST_F(Results, AQuestionCountsOnlyInItsOwnGroup) {
    constexpr std::array<int, 8> ungrouped = {1, 3, 11, 13, 14, 15, 19, 29};
    // The sizes add up to 28, which with the 8 ungrouped questions makes 36. Moving a question
    // between groups means changing these numbers too.
    constexpr std::array<int, kGroupCount> group_sizes = {5, 6, 5, 4, 4, 4};
    const QuestionResults base = all_scored("L");
    for (int group = 1; group <= kGroupCount; ++group) {
        EXPECT_EQ(count_group(group, base).L, group_sizes[group - 1]);
    }

    for (int question = 1; question <= kQuestionCount; ++question) {
        // A fresh copy each time, so exactly one question differs from the all L base. Its group
        // must lose one L and gain one R, and the count of changed groups shows whether a question
        // is in no group or in more than one.
        QuestionResults changed = base;
        changed.at(question) = 'R';
        int groups_changed = 0;
        for (int group = 1; group <= kGroupCount; ++group) {
            const Tally before = count_group(group, base);
            const Tally after = count_group(group, changed);
            if (same_tally(before, after)) continue;
            ++groups_changed;
            EXPECT_EQ(after.L, before.L - 1);
            EXPECT_EQ(after.R, before.R + 1);
        }
        const bool is_ungrouped =
            std::find(ungrouped.begin(), ungrouped.end(), question) != ungrouped.end();
        EXPECT_EQ(groups_changed, is_ungrouped ? 0 : 1) << "question " << question;
    }
}

TEST_F(Results, ReportHeadForAnnLee) {
    PersonName name{"Ann", "Lee", "Ann Lee"};
    const auto head = report_head(name, percentages_of({13, 13, 10}));
    // The percentages start in the same column under each other, since the shorter "LEFT BRAIN" is
    // followed by one more blank than the other two labels.
    const std::array<std::string, kReportHeadLines> expected = {
        "Ann Lee", "BASIC PERCENTAGES:", "LEFT BRAIN   36%", "RIGHT BRAIN  36%",
        "MIXED BRAIN  28%"};
    EXPECT_EQ(head, expected);
}

TEST_F(Results, ReportHeadWithEmptyNamesAndAllLeft) {
    // With both names empty the full name is still the blank that joins them, and the head shows
    // it as it is. A three digit percentage starts in the same column as the others and just runs
    // longer.
    PersonName name{"", "", " "};
    const auto head = report_head(name, percentages_of({36, 0, 0}));
    EXPECT_EQ(head[0], " ");
    EXPECT_EQ(head[2], "LEFT BRAIN   100%");
    EXPECT_EQ(head[3], "RIGHT BRAIN  0%");
    EXPECT_EQ(head[4], "MIXED BRAIN  0%");
}

}  // namespace
}  // namespace hemquiz
