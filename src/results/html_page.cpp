/*
 * Builds the results page as a run of strings that the caller writes out one after another. The
 * pieces leave tags open for each other: html_head ends inside the body of the table of runs,
 * append_html_row adds to it, html_runs_end closes it and may open a second table for
 * append_html_unfinished_row, and html_end closes what is left. They agree on what is open only
 * through the Summary, so the same counts must reach all of them. The charts are SVG text put
 * together from small helpers; names, dates and endings pass through html_escape on their way in.
 */
#include "results/html_page.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace hemquiz::results {
namespace {

// Left, right, mixed (also the L, R and I verdicts), and the inconclusive verdict.
constexpr std::array<std::string_view, 4> kColours = {"#2b6cb0", "#c0392b", "#2e8b57", "#9aa0a6"};
// Runs parallel to kColours, and both are indexed by the position of a count in the summary's
// verdicts, so the order of the two arrays has to change together.
constexpr std::array<std::string_view, 4> kVerdictTitles = {"L", "R", "I", "inconclusive"};

// A4 less its margins is some 180 mm wide: the tables are made to fit, rows are never split
// between pages, and a table's heading comes again on every page it runs on to.
constexpr std::string_view kStyle = R"(<style>
:root { color-scheme: light; }
body { font-family: sans-serif; margin: 2em auto; max-width: 60em; padding: 0 1em; color: #111; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; margin-top: 1.6em; }
p.count { margin-top: 0; }
figure { margin: 0; }
svg { display: block; max-width: 100%; height: auto; }
svg text { font-family: sans-serif; font-size: 11px; fill: #111; }
table { border-collapse: collapse; width: 100%; font-size: 0.9em; }
th, td { border-bottom: 1px solid #ccc; padding: 0.2em 0.4em; text-align: right; }
th { background: #eee; }
th.name, td.name, th.text, td.text { text-align: left; }
td.name { overflow-wrap: anywhere; }
td.verdict, th.verdict { text-align: center; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
section.glance { break-inside: avoid; page-break-inside: avoid; }
@page { size: A4; margin: 15mm; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 10pt; }
  h2 { break-after: avoid; page-break-after: avoid; }
  table { font-size: 8.5pt; }
}
</style>
)";

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// Lengths in the charts, rounded to tenths.
std::string length(double value) {
    // Never negative, so adding a half rounds; std::llround would bring in the maths library,
    // which the program does not load.
    const auto tenths =
        static_cast<long long>(value * 10 + 0.5);  // NOLINT(bugprone-incorrect-roundings)
    // Put together from whole numbers, so the decimal sign is a point in every locale, as SVG
    // needs. 42.75 becomes 428 tenths and then 42.8; 14 becomes 140 tenths and is written without
    // a fraction.
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        text += '.';
        text += std::to_string(tenths % 10);
    }
    return text;
}

std::string bin_label(int bin) {
    // Bin 3 is labelled 30-39. The last bin ends at 100 and not at low + 9, because a full 100
    // percent has no band of its own.
    const int low = bin * 10;
    return number(low) + "-" + number(bin == kBinCount - 1 ? 100 : low + 9);
}

// The title element inside the shape is what a browser shows when the pointer rests on it. Colour
// and title go in unescaped, so they must hold no markup characters.
std::string rect(double x, double y, double width, double height, std::string_view colour,
                 const std::string& title) {
    return "<rect x=\"" + length(x) + "\" y=\"" + length(y) + "\" width=\"" + length(width) +
           "\" height=\"" + length(height) + "\" fill=\"" + std::string(colour) + "\"><title>" +
           title + "</title></rect>";
}

// The anchor says which part of the text sits at x: its start, middle or end. In SVG, y is the
// baseline of the letters and not their top.
std::string text_at(double x, double y, std::string_view anchor, const std::string& text) {
    return "<text x=\"" + length(x) + "\" y=\"" + length(y) + "\" text-anchor=\"" +
           std::string(anchor) + "\">" + text + "</text>";
}

// The three histograms side by side on one scale: for each band of ten percent, one bar each for
// the runs whose left, right and mixed percentage falls in it.
std::string distribution_chart(const Summary& summary) {
    constexpr double kWidth = 640, kHeight = 250;
    // SVG counts y downwards, so the bars stand on 205 and the tallest reaches up to 34, which
    // leaves 171 units for the scale.
    constexpr double kLeftEdge = 40, kTop = 34, kBottom = 205;
    // With ten bins a band is 59 units wide: 6 before the first bar, three bars of 15, and 8 left
    // over before the next band.
    constexpr double kBand = (kWidth - kLeftEdge - 10) / kBinCount;
    constexpr double kBar = 15;
    // At least 1, because the heights below are divided by it and a summary without runs has only
    // empty bins.
    const std::uint64_t most = std::max<std::uint64_t>(summary.most_in_a_bin(), 1);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + length(kWidth) +
                      " " + length(kHeight) + "\" width=\"" + length(kWidth) + "\" height=\"" +
                      length(kHeight) +
                      "\" role=\"img\" aria-label=\"How the left, right and mixed percentages are "
                      "spread\">";
    for (int share = kLeft; share < kShareCount; ++share) {
        // The legend stands above the plot, one entry every 150 units: at 40, 190 and 340.
        const double x = kLeftEdge + share * 150;
        svg += rect(x, 8, 12, 12, kColours[share], std::string(kShareTitles[share]));
        svg += text_at(x + 17, 18, "start", std::string(kShareTitles[share]));
    }
    svg += "<line x1=\"" + length(kLeftEdge) + "\" y1=\"" + length(kBottom) + "\" x2=\"" +
           length(kWidth - 10) + "\" y2=\"" + length(kBottom) + "\" stroke=\"#111\"/>";
    svg += text_at(kLeftEdge - 6, kTop + 4, "end", number(most));
    svg += text_at(kLeftEdge - 6, kBottom, "end", "0");
    for (int bin = 0; bin < kBinCount; ++bin) {
        const double band = kLeftEdge + bin * kBand;
        for (int share = kLeft; share < kShareCount; ++share) {
            const std::uint64_t count = summary.bins()[share][bin];
            // With 5 runs in the bin and 20 in the fullest one, the bar is 171 * 5 / 20 = 42.75
            // high and starts at y = 162.25.
            const double height =
                (kBottom - kTop) * static_cast<double>(count) / static_cast<double>(most);
            const double x = band + 6 + share * kBar;
            // One unit less than kBar keeps neighbouring bars apart. An empty bin still gets its
            // rectangle, with height 0, which draws nothing.
            svg += rect(
                x, kBottom - height, kBar - 1, height, kColours[share],
                std::string(kShareTitles[share]) + " " + bin_label(bin) + "%: " + number(count));
        }
        svg += text_at(band + kBand / 2, kBottom + 15, "middle", bin_label(bin));
    }
    svg += text_at(kWidth / 2, kBottom + 35, "middle", "percent");
    svg += "</svg>";
    return svg;
}

// One group's verdicts as a bar of four parts, each as long as its share of the runs.
std::string verdict_bar(const std::array<std::uint64_t, 4>& counts, std::uint64_t runs) {
    constexpr double kWidth = 200, kHeight = 14;
    // The viewBox repeats kWidth and kHeight as plain text, so a change to either constant has to
    // be made here too.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 14\" width=\"" +
                      length(kWidth) + "\" height=\"" + length(kHeight) +
                      "\" aria-hidden=\"true\">";
    double x = 0;
    for (std::size_t verdict = 0; verdict < counts.size(); ++verdict) {
        // Leaves out parts of no width, and keeps the division below away from zero runs.
        if (runs == 0 || counts[verdict] == 0) continue;
        // Counts of 5, 3, 2 and 0 in 10 runs give widths of 100, 60 and 40, starting at 0, 100 and
        // 160. The bar is full only when the counts add up to the runs.
        const double width =
            kWidth * static_cast<double>(counts[verdict]) / static_cast<double>(runs);
        svg += rect(x, 0, width, kHeight, kColours[verdict],
                    std::string(kVerdictTitles[verdict]) + ": " + number(counts[verdict]));
        x += width;
    }
    svg += "</svg>";
    return svg;
}

std::string groups_table(const Summary& summary) {
    // The headings are fixed text and the cells follow the order of the counts, so the two must
    // stay in step.
    std::string table =
        "<table class=\"groups\">\n<thead><tr><th class=\"text\">Group</th><th>L</th><th>R</th>"
        "<th>I</th><th>inconclusive</th><th class=\"text\">Share of the runs</th></tr></thead>\n"
        "<tbody>\n";
    for (int group = 0; group < kGroupCount; ++group) {
        const auto& counts = summary.verdicts()[group];
        table += "<tr><td class=\"text\">" + std::string(kGroupFields[group].title) + "</td>";
        for (const std::uint64_t count : counts) table += "<td>" + number(count) + "</td>";
        table += "<td class=\"text\">" + verdict_bar(counts, summary.runs()) + "</td></tr>\n";
    }
    table += "</tbody>\n</table>\n";
    return table;
}

// Writes the text as it stands: whatever may hold markup characters has to be escaped by the
// caller. An empty class leaves the attribute out.
void append_cell(std::string& out, std::string_view css_class, std::string_view text) {
    out.append("<td");
    if (!css_class.empty()) out.append(" class=\"").append(css_class).append("\"");
    out.append(">").append(text).append("</td>");
}

}  // namespace

std::string html_escape(std::string_view utf8) {
    std::string escaped;
    escaped.reserve(utf8.size());
    // Going byte by byte is enough for UTF-8, since the bytes of longer symbols all lie above
    // ASCII. Each byte is looked at once, so the ampersand of a reference just written is not
    // escaped again.
    for (const char c : utf8) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string html_head(const Summary& summary) {
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>hemquiz results</title>\n";
    page += kStyle;
    page += "</head>\n<body>\n<h1>hemquiz results</h1>\n<p class=\"count\">";
    // One run and two unfinished ones read "1 run; 2 more did not finish"; the second part is left
    // out when there are none.
    page += summary.runs() == 1 ? "1 run" : number(summary.runs()) + " runs";
    if (summary.unfinished() > 0) {
        page += "; " + number(summary.unfinished()) + " more did not finish";
    }
    page += "</p>\n<section class=\"glance\">\n<h2>The class at a glance</h2>\n<figure>\n";
    page += distribution_chart(summary);
    page +=
        "\n<figcaption>How many runs have their left, right and mixed percentage in each band of "
        "ten percent.</figcaption>\n</figure>\n<h2>The six groups of questions</h2>\n";
    page += groups_table(summary);
    page +=
        "</section>\n<h2>Runs</h2>\n<table class=\"runs\">\n<thead><tr><th class=\"name\">Name"
        "</th><th>Left</th><th>Right</th><th>Mixed</th>";
    // One heading for each group, in the order in which append_html_row writes the verdicts. The
    // short field name saves width, and the full title shows as a tooltip.
    for (const GroupField& group : kGroupFields) {
        page += "<th class=\"verdict\" title=\"" + std::string(group.title) + "\">" +
                std::string(group.field) + "</th>";
    }
    // The rows must be written with the same answer for their `dated` argument, or they have two
    // cells more or fewer than the heading.
    if (summary.dated()) page += "<th class=\"text\">Date</th><th>Took</th>";
    page += "</tr></thead>\n<tbody>\n";
    return page;
}

void append_html_row(std::string& out, const RunRecord& run, bool dated) {
    out.append("<tr>");
    append_cell(out, "name", html_escape(name_utf8(run)));
    for (const int percent : run.percent) append_cell(out, "", std::to_string(percent));
    for (const Verdict verdict : run.verdicts) {
        append_cell(out, "verdict", verdict_letter(verdict, "-"));
    }
    if (dated) {
        // A run without a date on a page that has the columns still gets both cells, empty, so
        // that the row keeps its full width.
        append_cell(out, "text", run.dated ? html_escape(shown_date(run.start)) : "");
        append_cell(out, "", run.dated ? shown_duration(run.seconds) : "");
    }
    out.append("</tr>\n");
}

std::string html_runs_end(const Summary& summary) {
    std::string text = "</tbody>\n</table>\n";
    // The second table is opened only when there is something to put in it; html_end makes the
    // same test to know whether to close it.
    if (summary.unfinished() > 0) {
        text +=
            "<h2>Runs that did not finish</h2>\n<table class=\"unfinished\">\n<thead><tr>"
            "<th class=\"name\">Name</th><th class=\"text\">Date</th><th>Took</th><th>Answers</th>"
            "<th class=\"text\">Ended</th></tr></thead>\n<tbody>\n";
    }
    return text;
}

// The five cells follow the heading in html_runs_end, which must have been written with a count
// above zero for these rows to land in a table. The answers are held as one letter each, so the
// length of the string is their number.
void append_html_unfinished_row(std::string& out, const RunRecord& run) {
    out.append("<tr>");
    append_cell(out, "name", html_escape(name_utf8(run)));
    append_cell(out, "text", html_escape(shown_date(run.start)));
    append_cell(out, "", shown_duration(run.seconds));
    append_cell(out, "", std::to_string(run.answers.size()));
    append_cell(out, "text", html_escape(shown_ending(run)));
    out.append("</tr>\n");
}

std::string html_end(const Summary& summary) {
    std::string text = summary.unfinished() > 0 ? "</tbody>\n</table>\n" : "";
    text += "</body>\n</html>\n";
    return text;
}

}  // namespace hemquiz::results
