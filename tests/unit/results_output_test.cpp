/*
 * Checks the text that quiz runs are turned into: names recoded from code page 437, then CSV, JSON
 * and HTML rows, and a plain text summary with histograms. The row tests build a RunRecord with
 * make_run, hand it to one formatter and compare the whole string, so a changed blank, quote or
 * line end fails. The summary tests add runs to a Summary first, because the name column, the bins
 * and the bar scale all depend on the runs added; summary_head then draws them for a given screen
 * width.
 */
#include "results/run_output.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "results/block_reader.h"
#include "results/html_page.h"
#include "results/names.h"
#include "term/utf8.h"

namespace hemquiz::results {
namespace {

RunRecord make_run(std::string name, int left, int right, int mixed, std::string_view verdicts) {
    RunRecord run;
    run.name = std::move(name);
    run.percent = {left, right, mixed};
    for (int group = 0; group < kGroupCount; ++group) {
        // The position within "LRI-" becomes the verdict's number, so this text has to stay in the
        // order of Verdict: "LR-ILR" is stored as 0, 1, 3, 2, 0, 1.
        run.verdicts[group] = static_cast<Verdict>(std::string_view("LRI-").find(verdicts[group]));
    }
    return run;
}

TEST(ResultsNames, CodePage437BecomesUtf8) {
    EXPECT_EQ(utf8_from_cp437("Ann Lee"), "Ann Lee");
    EXPECT_EQ(utf8_from_cp437("Ren\x82 M\x81ller"), "René Müller");
    // Bytes that are control characters in ASCII are symbols here: 0x01 is ☺ and 0x7F is ⌂.
    EXPECT_EQ(utf8_from_cp437("\xE1\xDB\x01\x7F"), "ß█☺⌂");
    // The length is given because a view made from the bare literal would end at the zero byte and
    // be empty. A zero byte is expected to come out as a blank.
    EXPECT_EQ(utf8_from_cp437(std::string_view("\0", 1)), " ");
}

TEST(ResultsNames, ShownInTheLocaleCharacterSet) {
    struct Case {
        const char* codeset;
        const char* name;
        std::string shown;
    };
    // The é is 0x82 in the record, two bytes in UTF-8 and 0xE9 in ISO-8859-1. ANSI_X3.4-1968 is a
    // name for plain ASCII, and an unknown character set gives the same result as ASCII: letters
    // stay and é becomes "?".
    const Case cases[] = {
        {"UTF-8", "Ren\x82 \"Q\", Lee", "René \"Q\", Lee"},
        {"utf8", "M\x81ller", "Müller"},
        {"ISO-8859-1", "Ren\x82 M\x81ller", "Ren\xE9 M\xFCller"},
        // Symbols a set cannot show are a "?" each, the rest stays.
        {"ISO-8859-1", "\xDB\xE1\x01x", "?\xDF?x"},
        {"ANSI_X3.4-1968", "Ren\x82 Lee", "Ren? Lee"},
        {"no such character set", "Ren\x82 Lee", "Ren? Lee"},
    };
    for (const Case& c : cases) {
        NameShower shower(c.codeset);
        EXPECT_EQ(shower.show(c.name), c.shown) << c.codeset << " " << c.name;
        // Compared with the terminal code's own answer, so that the two cannot disagree about a
        // spelling such as "utf8".
        EXPECT_EQ(shower.utf8(), term::is_utf8_codeset(c.codeset));
    }
}

TEST(ResultsCsv, HeaderAndRows) {
    EXPECT_EQ(csv_header(),
              "name,left,right,mixed,visual,problems,solving,communication,reasoning,wholes\r\n");
    struct Case {
        RunRecord run;
        std::string row;
    };
    // A "-" verdict is an empty field, so "------" leaves six commas after the last percentage,
    // one before each empty field. In the third name the row opens with three quotes: one starts
    // the field and two stand for the name's own first quote.
    const Case cases[] = {
        {make_run("Ann Lee", 36, 36, 28, "LR-ILR"), "Ann Lee,36,36,28,L,R,,I,L,R\r\n"},
        {make_run("Lee, Ann Smith", 100, 0, 0, "LLLLLL"),
         "\"Lee, Ann Smith\",100,0,0,L,L,L,L,L,L\r\n"},
        {make_run("\"Q\" O\"Hara", 0, 8, 91, "------"), "\"\"\"Q\"\" O\"\"Hara\",0,8,91,,,,,,\r\n"},
        {make_run("Ren\x82 Lee", 6, 6, 89, "IIIIII"), "René Lee,6,6,89,I,I,I,I,I,I\r\n"},
        {make_run(" ", 33, 33, 33, "RRRRRR"), "\" \",33,33,33,R,R,R,R,R,R\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(csv_row(c.run), c.row) << c.run.name;
}

TEST(ResultsCsv, Fields) {
    // A field is quoted when it holds a comma, a quote or a line break, or when it begins or ends
    // with a blank. Blanks inside the text need no quotes, and an empty text stays empty rather
    // than becoming a pair of quotes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"in between", "in between"},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(csv_field(text), field) << text;
}

TEST(ResultsJson, RowsAndStrings) {
    // The flag marks the first row, which opens the array with "["; later rows begin with a comma
    // instead. As the separator comes before a row, none needs to know whether another follows,
    // and the closing bracket is not part of the row.
    EXPECT_EQ(json_row(make_run("Ann Lee", 36, 36, 28, "LR-ILR"), true),
              "[\n{\"name\":\"Ann Lee\",\"left\":36,\"right\":36,\"mixed\":28,\"visual\":\"L\","
              "\"problems\":\"R\",\"solving\":null,\"communication\":\"I\",\"reasoning\":\"L\","
              "\"wholes\":\"R\"}");
    EXPECT_EQ(json_row(make_run("Ren\x82", 0, 8, 91, "------"), false),
              ",\n{\"name\":\"René\",\"left\":0,\"right\":8,\"mixed\":91,\"visual\":null,"
              "\"problems\":null,\"solving\":null,\"communication\":null,\"reasoning\":null,"
              "\"wholes\":null}");
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("tab\there\x1f"), "\"tab\\u0009here\\u001f\"");
    EXPECT_EQ(json_string("René"), "\"René\"");
}

TEST(ResultsHtml, NamesAreEscaped) {
    // The ampersand is escaped even where the name already looks escaped, so "&amp;" turns into
    // "&amp;amp;" and a browser shows the name exactly as it was typed.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Ann Lee", "Ann Lee"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"Tom & \"Jerry\" O'Neil", "Tom &amp; &quot;Jerry&quot; O&#39;Neil"},
        {"&amp;", "&amp;amp;"},
        {"René", "René"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(html_escape(text), escaped) << text;
    std::string row;
    // The row is added to the end of the string passed in, which is empty here, so the comparison
    // covers just this row. Unlike in CSV and JSON, an inconclusive group is shown as "-".
    append_html_row(row, make_run("<b>", 36, 36, 28, "LR-ILR"), false);
    EXPECT_EQ(row,
              "<tr><td class=\"name\">&lt;b&gt;</td><td>36</td><td>36</td><td>28</td>"
              "<td class=\"verdict\">L</td><td class=\"verdict\">R</td><td class=\"verdict\">-</td>"
              "<td class=\"verdict\">I</td><td class=\"verdict\">L</td><td class=\"verdict\">R</td>"
              "</tr>\n");
}

TEST(ResultsSummary, CountsBinsAndVerdicts) {
    Summary summary;
    // The values sit on the edges of the bins: 9 falls in bin 0 and 10 in bin 1, 89 in bin 8 and
    // 90 in bin 9. The last bin is wider by one, as 100 belongs there with 90 and 99.
    for (const int percent : {0, 9, 10, 55, 89, 90, 99, 100}) {
        summary.add(make_run("X", percent, 100 - percent, 0, "LR-ILR"));
    }
    summary.add(make_run("Y", 50, 50, 0, "------"));
    EXPECT_EQ(summary.runs(), 9u);
    // Bin 5 holds two runs, the 55 from the loop and the 50 of run Y. On the right side the loop
    // gives 100, 91, 90, 45, 11, 10, 1 and 0, and Y adds another 50.
    const std::array<std::uint64_t, kBinCount> left = {2, 1, 0, 0, 0, 2, 0, 0, 1, 3};
    const std::array<std::uint64_t, kBinCount> right = {2, 2, 0, 0, 1, 1, 0, 0, 0, 3};
    const std::array<std::uint64_t, kBinCount> mixed = {9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(summary.bins()[kLeft], left);
    EXPECT_EQ(summary.bins()[kRight], right);
    EXPECT_EQ(summary.bins()[kMixed], mixed);
    // Counters are in the order L, R, I, -. Group 1 was L in the eight runs of the loop and "-" in
    // run Y.
    const std::array<std::uint64_t, 4> group1 = {8, 0, 0, 1};
    const std::array<std::uint64_t, 4> group3 = {0, 0, 0, 9};
    const std::array<std::uint64_t, 4> group4 = {0, 0, 8, 1};
    EXPECT_EQ(summary.verdicts()[0], group1);
    EXPECT_EQ(summary.verdicts()[2], group3);
    EXPECT_EQ(summary.verdicts()[3], group4);
}

TEST(ResultsSummary, NameColumnFollowsTheWidestNameUpToALimit) {
    Summary summary;
    EXPECT_EQ(summary.name_column(), 4u);  // "Name"
    summary.add(make_run("Ann Lee", 0, 0, 0, "------"));
    EXPECT_EQ(summary.name_column(), 7u);
    summary.add(make_run(std::string(80, 'n'), 0, 0, 0, "------"));
    EXPECT_EQ(summary.name_column(), kWidestNameColumn);
}

TEST(ResultsSummary, WholeHeadForThreeRuns) {
    Summary summary;
    summary.add(make_run("Ann Lee", 36, 36, 28, "LR-ILR"));
    summary.add(make_run("Bob Roe", 100, 0, 0, "LLLLLL"));
    summary.add(make_run("Cy Doe", 100, 0, 0, "LLLLLL"));
    // The fullest bin holds 2 runs and gets all 30 symbols, so a bin of 1 run gets 15. The last
    // line heads the rows that summary_row makes, with "Name" padded to the 7 symbols of "Ann
    // Lee".
    const std::string expected =
        "Runs: 3\n"
        "\n"
        "Left brain\n"
        "   0-9  0\n"
        " 10-19  0\n"
        " 20-29  0\n"
        " 30-39  1 ###############\n"
        " 40-49  0\n"
        " 50-59  0\n"
        " 60-69  0\n"
        " 70-79  0\n"
        " 80-89  0\n"
        "90-100  2 ##############################\n"
        "\n"
        "Right brain\n"
        "   0-9  2 ##############################\n"
        " 10-19  0\n"
        " 20-29  0\n"
        " 30-39  1 ###############\n"
        " 40-49  0\n"
        " 50-59  0\n"
        " 60-69  0\n"
        " 70-79  0\n"
        " 80-89  0\n"
        "90-100  0\n"
        "\n"
        "Mixed brain\n"
        "   0-9  2 ##############################\n"
        " 10-19  0\n"
        " 20-29  1 ###############\n"
        " 30-39  0\n"
        " 40-49  0\n"
        " 50-59  0\n"
        " 60-69  0\n"
        " 70-79  0\n"
        " 80-89  0\n"
        "90-100  0\n"
        "\n"
        "Group                               L    R    I    -\n"
        "visual information                  3    0    0    0\n"
        "simple and complex problems         2    1    0    0\n"
        "convergent and divergent solving    2    0    0    1\n"
        "oral and visual communication       2    0    1    0\n"
        "rational and creative reasoning     3    0    0    0\n"
        "parts and wholes                    2    1    0    0\n"
        "\n"
        "Name     Left Right Mixed  Verdicts\n";
    // 41 columns: the label, two blanks, the count, a blank, 30 for the bar, one left free.
    EXPECT_EQ(summary_head(summary, 41, false), expected);
}

TEST(ResultsSummary, TheThreeHistogramsShareOneScale) {
    // Four runs in one left bin, one run in each of four right and mixed bins: a bar of one run
    // is a quarter of the longest bar in every histogram.
    Summary summary;
    summary.add(make_run("A", 5, 15, 80, "------"));
    summary.add(make_run("B", 5, 25, 70, "------"));
    summary.add(make_run("C", 5, 35, 60, "------"));
    summary.add(make_run("D", 5, 45, 50, "------"));
    const std::string head = summary_head(summary, 41, false);
    // Cut from its heading on, because the same bin labels occur in each histogram and a match in
    // an earlier one would prove nothing. One run of four is 30 / 4 = 7.5 symbols, drawn as 8; on
    // a scale of its own this histogram would show 30.
    const std::string right = head.substr(head.find("Right brain\n"));
    const std::string mixed = head.substr(head.find("Mixed brain\n"));
    EXPECT_NE(head.find("\n   0-9  4 " + std::string(30, '#') + "\n"), std::string::npos) << head;
    EXPECT_NE(right.find("\n 10-19  1 ########\n"), std::string::npos) << head;
    EXPECT_NE(mixed.find("\n 80-89  1 ########\n"), std::string::npos) << head;
}

TEST(ResultsSummary, BarsOfBlockSymbolsInEighths) {
    Summary summary;
    summary.add(make_run("A", 5, 95, 55, "------"));
    // The bar for 1 run is 80 eighths / 3, about 26.7, drawn as 27: three full blocks and ▍, the
    // block of three eighths.
    for (int i = 0; i < 3; ++i) summary.add(make_run("B", 15, 85, 35, "------"));
    // Room for 10 blocks: 3 runs fill it, 1 run takes 10/3 blocks, drawn as 3 and 3 eighths.
    const std::string head = summary_head(summary, 21, true);
    EXPECT_NE(head.find("\n   0-9  1 ███▍\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\n 10-19  3 "
                        "██████████\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("\n 20-29  0\n"), std::string::npos) << head;
}

TEST(ResultsSummary, ATinyCountStillShowsAndANarrowScreenStillDraws) {
    Summary summary;
    summary.add(make_run("A", 5, 0, 0, "------"));
    for (int i = 0; i < 1000; ++i) summary.add(make_run("B", 15, 0, 0, "------"));
    const std::string head = summary_head(summary, 80, false);
    // The bin's share of the bar is far below one symbol, yet one is drawn so that it differs from
    // an empty bin. Counts are aligned to the widest, here the four digits of 1000.
    EXPECT_NE(head.find("\n   0-9     1 #\n"), std::string::npos) << head;
    // Five columns are fewer than the label alone takes, so no room is left for a bar and the
    // minimum of one symbol applies.
    EXPECT_NE(summary_head(summary, 5, false).find("\n 10-19  1000 #\n"), std::string::npos);
}

TEST(ResultsSummary, RunRows) {
    struct Case {
        RunRecord run;
        std::string shown;
        std::size_t column;
        std::string row;
    };
    const Case cases[] = {
        {make_run("Ann Lee", 36, 36, 28, "LR-ILR"), "Ann Lee", 7,
         "Ann Lee    36    36    28  L R - I L R\n"},
        {make_run("Bo", 100, 0, 0, "LLLLLL"), "Bo", 7, "Bo        100     0     0  L L L L L L\n"},
        // The column counts symbols, not bytes: é is two bytes in UTF-8.
        {make_run("Ren\x82", 3, 8, 91, "------"), "René", 6,
         "René       3     8    91  - - - - - -\n"},
        // A name wider than the column is shown whole.
        {make_run("Annabel Lee", 0, 0, 100, "IIIIII"), "Annabel Lee", 4,
         "Annabel Lee     0     0   100  I I I I I I\n"},
    };
    for (const Case& c : cases) {
        // The width passed is the size of the code page 437 name, where a symbol is one byte. For
        // "René" that is 4, giving 2 blanks up to column 6; the size of the UTF-8 text is 5 and
        // would leave the row one blank short.
        EXPECT_EQ(summary_row(c.run, c.shown, c.run.name.size(), c.column), c.row) << c.shown;
    }
}

}  // namespace
}  // namespace hemquiz::results
