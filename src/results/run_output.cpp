/*
 * Turns runs into the three output forms: a summary for a reader, CSV rows and JSON objects, each
 * built as text and returned or appended for the caller to write. The CSV and JSON functions take
 * one run at a time and keep no state between calls. The summary needs two passes: runs are first
 * counted through Summary::add (partial counts can be joined with merge), and only then can
 * summary_head and the rows be laid out, because the bar scale and the name column depend on all
 * of them. The rows must be given the same name column and dated flag as their heading, or the
 * columns do not line up.
 */
#include "results/run_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "results/names.h"

namespace hemquiz::results {
namespace {

// Each of these symbols takes one column on screen but three bytes in UTF-8, so the size of a
// drawn bar says nothing about its width.
constexpr std::string_view kFullBlock = "\u2588";
// One eighth to seven eighths of a block, thinnest first.
constexpr std::array<std::string_view, 7> kPartBlocks = {"\u258F", "\u258E", "\u258D", "\u258C",
                                                         "\u258B", "\u258A", "\u2589"};
// Indexed by the numeric value of a Verdict, here and in the counts of Summary, so the order must
// match the enumerators, with the inconclusive one last.
constexpr std::array<std::string_view, 4> kVerdictColumns = {"L", "R", "I", "-"};

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// `text` right-aligned (or left-aligned) in `width` columns, counting a byte as a column.
std::string right(std::string_view text, std::size_t width) {
    // The comparison comes first because the sizes are unsigned: a text wider than the column
    // would otherwise wrap to a huge count. Such a text is kept whole and pushes the row to the
    // right.
    std::string padded(width > text.size() ? width - text.size() : 0, ' ');
    padded += text;
    return padded;
}
std::string left(std::string_view text, std::size_t width) {
    std::string padded(text);
    if (width > text.size()) padded.append(width - text.size(), ' ');
    return padded;
}

std::string bin_label(int bin) {
    const int low = bin * 10;
    // The last bin is one value wider than the others, so that 100 has a place: bin 3 is "30-39",
    // bin 9 is "90-100".
    const int high = bin == kBinCount - 1 ? 100 : low + 9;
    return number(low) + "-" + number(high);
}

// A bar of `count` against the largest count `most`, at most `room` columns long. A count above
// zero always shows.
std::string bar(std::uint64_t count, std::uint64_t most, std::size_t room, bool block_symbols) {
    // Also keeps the division below from a zero `most`, which is what a summary without finished
    // runs gives.
    if (count == 0 || most == 0 || room == 0) return {};
    const std::uint64_t steps = block_symbols ? 8 : 1;
    // Adding half of `most` rounds to the nearest step. With 3 of 7 in 60 columns of block
    // symbols: (3 * 60 * 8 + 3) / 7 = 206 eighths, drawn as 25 full blocks and the six-eighths
    // symbol, kPartBlocks[5].
    std::uint64_t length = (count * room * steps + most / 2) / most;
    length = std::max<std::uint64_t>(length, 1);
    if (!block_symbols) return std::string(length, '#');
    std::string drawn;
    for (std::uint64_t i = 0; i < length / 8; ++i) drawn += kFullBlock;
    if (length % 8 != 0) drawn += kPartBlocks[length % 8 - 1];
    return drawn;
}

std::string histogram(std::string_view title, const std::array<std::uint64_t, kBinCount>& counts,
                      std::uint64_t most, int width, bool block_symbols) {
    const std::size_t count_width = number(most).size();
    constexpr std::size_t kLabelWidth = 6;  // "90-100"
    // The label, two blanks, the count, a blank, the bar; the last column stays free.
    const std::size_t used = kLabelWidth + 2 + count_width + 1 + 1;
    // With counts of up to 250 in 80 columns, used is 6 + 2 + 3 + 1 + 1 = 13 and 67 columns remain
    // for the bar. A width too small for the figures still leaves a bar of one column, so the
    // subtraction cannot go below zero.
    const std::size_t room = width > static_cast<int>(used) ? width - used : 1;
    std::string text(title);
    text += '\n';
    for (int bin = 0; bin < kBinCount; ++bin) {
        // A bin without runs has no bar, which would leave the separating blank at the end of the
        // row; the loop below removes it.
        std::string row = right(bin_label(bin), kLabelWidth) + "  " +
                          right(number(counts[bin]), count_width) + " " +
                          bar(counts[bin], most, room, block_symbols);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        text += row + '\n';
    }
    return text;
}

// The most characters a number takes: the digits of the largest 64-bit one and a sign.
constexpr std::size_t kWidestNumber = 21;
// The columns of a summary row after the name: two blanks, three numbers, a blank, and a blank and
// a letter for each group.
constexpr std::size_t kRowFigures = 2 + 3 * kWidestNumber + 1 + std::size_t{2} * kGroupCount;

// Writes `value` at `at`, right-aligned in `width` columns (or as wide as its digits) over the
// blanks already there; where the next column starts. Digits are written one by one: the numbers
// are short, and a call of memcpy or memset for each would cost more.
char* put_right_any(char* at, std::int64_t value, std::size_t width) {
    const auto magnitude = static_cast<std::uint64_t>(value);
    // Negated as an unsigned number, because the smallest 64-bit value has no positive counterpart
    // in the signed type.
    std::uint64_t left = value < 0 ? 0 - magnitude : magnitude;
    std::size_t size = value < 0 ? 2 : 1;
    for (std::uint64_t rest = left; rest >= 10; rest /= 10) ++size;
    // For -42 in six columns, size is 3: the start moves on by three blanks, the digits are
    // written backwards from the end, then the sign. A number wider than its column starts at once
    // and ends further right, which the returned pointer tells the caller.
    at += width > size ? width - size : 0;
    char* digit = at + size;
    // The test comes after the body so that zero still writes one digit.
    do {
        *--digit = static_cast<char>('0' + left % 10);
        left /= 10;
    } while (left != 0);
    if (value < 0) *--digit = '-';
    return at + size;
}

// "  0" to "100": each percentage right-aligned in three columns.
constexpr std::array<std::array<char, 3>, 101> kPercentColumns = [] {
    std::array<std::array<char, 3>, 101> columns{};
    for (int value = 0; value <= 100; ++value) {
        // Leading zeros become blanks but inner ones stay: 7 gives two blanks and "7", while 100
        // gives "1", then 10 % 10 = 0, then 0.
        columns[value] = {value >= 100 ? '1' : ' ', value >= 10 ? char('0' + value / 10 % 10) : ' ',
                          char('0' + value % 10)};
    }
    return columns;
}();

// put_right_any() of a percentage, in a column of at least three: its three columns copied from
// the table, without a branch on its digits (this runs three times for every row of the summary).
inline char* put_percent(char* at, int value, std::size_t width) {
    // The table covers 0 to 100 only, so any other value takes the general path instead of reading
    // outside it. The columns before the last three are not written: the caller must have filled
    // them with blanks.
    if (value < 0 || value > 100 || width < 3) return put_right_any(at, value, width);
    std::memcpy(at + width - 3, kPercentColumns[value].data(), 3);
    return at + width;
}

// `value` right-aligned in `width` columns (at most kWidestNumber), appended to `out`.
void append_right(std::string& out, std::int64_t value, std::size_t width) {
    std::array<char, 2 * kWidestNumber> field;
    field.fill(' ');
    // The cap on the width leaves at most 21 columns in use, and a 64-bit number with its sign
    // fits in them, so the field cannot overflow.
    out.append(field.data(), put_right_any(field.data(), value, std::min(width, kWidestNumber)));
}

// The columns a row of the table takes for the name: its symbols, at least the column's width.
void append_name(std::string& out, std::string_view shown_name, std::size_t name_symbols,
                 std::size_t name_column) {
    // The padding is reckoned from symbols rather than bytes: a UTF-8 name with accents has more
    // bytes than columns.
    out.append(shown_name);
    if (name_column > name_symbols) out.append(name_column - name_symbols, ' ');
}

constexpr std::size_t kDateWidth = 16;  // "2026-12-26 09:05"
constexpr std::size_t kDurationWidth = 7;

}  // namespace

// The result may be the caller's own `inconclusive` view, so the text behind it must live as long
// as the result is used.
std::string_view verdict_letter(Verdict verdict, std::string_view inconclusive) {
    switch (verdict) {
        case Verdict::L:
            return "L";
        case Verdict::R:
            return "R";
        case Verdict::I:
            return "I";
        case Verdict::Inconclusive:
            break;
    }
    return inconclusive;
}

// A name not marked as UTF-8 is taken as code page 437 and converted, so the CSV and JSON forms
// get UTF-8 either way.
std::string name_utf8(const RunRecord& run) {
    return run.name_utf8 ? run.name : utf8_from_cp437(run.name);
}

std::size_t symbol_count(std::string_view utf8) {
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a symbol and are not counted: "René" has five bytes and
    // gives 4.
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The size is tested before the character at index 10 is read. A text that is too short or has no
// T there is not rearranged, only cut to the column's width; an empty one stays empty.
std::string shown_date(std::string_view iso) {
    // "2026-12-26T09:05:31+01:00": the day and the minute, in the time of the place it was made.
    if (iso.size() < kDateWidth || iso[10] != 'T') return std::string(iso.substr(0, kDateWidth));
    std::string shown(iso.substr(0, kDateWidth));
    shown[10] = ' ';
    return shown;
}

std::string shown_duration(std::int64_t seconds) {
    // A negative duration, as when the clock was set back during a run, is shown as 0:00.
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

std::string shown_ending(const RunRecord& run) {
    if (run.ending.empty()) return run.ended;
    // Only an error gets a colon, since a message follows it; a signal is followed by its name
    // after a blank.
    return run.ended + (run.ended == "error" ? ": " : " ") + run.ending;
}

std::string csv_field(std::string_view text) {
    // A blank at either end is quoted too, because some readers trim unquoted fields. An empty
    // text stays empty, without quotes.
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                        (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quoted) return std::string(text);
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

std::string csv_header(bool dated) {
    // The order of the columns here must stay that of csv_row, which writes its values without
    // names.
    std::string header = "name";
    // Appended piece by piece: "," + std::string(...) trips GCC 12's -Wrestrict in Release.
    for (const std::string_view field : kShareFields) header.append(",").append(field);
    for (const GroupField& group : kGroupFields) header.append(",").append(group.field);
    if (dated) header.append(",start,end,seconds,ended,ending,answers");
    header += "\r\n";
    return header;
}

std::string csv_row(const RunRecord& run, bool dated) {
    std::string row = csv_field(name_utf8(run));
    const bool finished = run.finished();
    // The commas are written even for a run that did not finish, so that every row has as many
    // fields as the header; only the values are left out.
    for (const int percent : run.percent) {
        row.append(",");
        if (finished) row.append(std::to_string(percent));
    }
    for (const Verdict verdict : run.verdicts) {
        row.append(",");
        if (finished) row.append(verdict_letter(verdict, ""));
    }
    if (dated) {
        row.append(",").append(csv_field(run.start)).append(",").append(csv_field(run.end));
        row.append(",");
        // Left blank for a run without a date, since a 0 would read as a measured duration.
        if (run.dated) row.append(std::to_string(run.seconds));
        row.append(",").append(run.ended).append(",").append(csv_field(run.ending));
        row.append(",").append(run.answers);
    }
    row += "\r\n";
    return row;
}

std::string json_string(std::string_view utf8) {
    std::string literal = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            literal += escaped;
        } else {
            literal += c;
        }
    }
    literal += '"';
    return literal;
}

std::string json_row(const RunRecord& run, bool first, bool dated) {
    // The separator goes before the object, not after it, so no knowledge of the last run is
    // needed. After the last row the caller writes kJsonClose; with no runs at all, kJsonEmpty
    // takes the place of both.
    std::string row = first ? "[\n" : ",\n";
    row += "{\"name\":" + json_string(name_utf8(run));
    const bool finished = run.finished();
    for (int share = kLeft; share < kShareCount; ++share) {
        row.append(",\"").append(kShareFields[share]).append("\":");
        row.append(finished ? std::to_string(run.percent[share]) : "null");
    }
    for (int group = 0; group < kGroupCount; ++group) {
        const Verdict verdict = run.verdicts[group];
        row.append(",\"").append(kGroupFields[group].field).append("\":");
        // An unfinished run and an inconclusive verdict both give null here; in the dated form,
        // "ended" tells them apart.
        if (!finished || verdict == Verdict::Inconclusive) {
            row.append("null");
        } else {
            row.append("\"").append(verdict_letter(verdict, "")).append("\"");
        }
    }
    if (dated) {
        const auto text_or_null = [&row](bool given, std::string_view text) {
            row.append(given ? json_string(text) : "null");
        };
        row.append(",\"start\":");
        text_or_null(run.dated, run.start);
        row.append(",\"end\":");
        text_or_null(run.dated, run.end);
        row.append(",\"seconds\":").append(run.dated ? std::to_string(run.seconds) : "null");
        row.append(",\"ended\":").append(json_string(run.ended));
        row.append(",\"ending\":");
        // Depends on the ending itself rather than on the date: a dated run that was completed has
        // nothing to tell here.
        text_or_null(!run.ending.empty(), run.ending);
        row.append(",\"answers\":");
        text_or_null(run.dated, run.answers);
    }
    row += "}";
    return row;
}

void Summary::add(const RunRecord& run) {
    dated_ = dated_ || run.dated;
    // The name column serves both tables.
    const std::size_t symbols = run.name_utf8 ? symbol_count(run.name) : run.name.size();
    // Measured before unfinished runs are turned away, or a long name among them would not widen
    // the column they share.
    widest_name_ = std::max(widest_name_, symbols);
    if (!run.finished()) {
        ++unfinished_;
        return;
    }
    ++runs_;
    for (int share = kLeft; share < kShareCount; ++share) {
        // 100 / 10 would be bin 10, one past the end, so it is put into the last bin with 90 to
        // 99.
        ++bins_[share][std::min(run.percent[share] / 10, kBinCount - 1)];
    }
    for (int group = 0; group < kGroupCount; ++group) {
        ++verdicts_[group][static_cast<int>(run.verdicts[group])];
    }
}

// Everything is a sum, a maximum or a logical or, so the order in which summaries are merged does
// not change the result.
void Summary::merge(const Summary& other) {
    runs_ += other.runs_;
    unfinished_ += other.unfinished_;
    dated_ = dated_ || other.dated_;
    widest_name_ = std::max(widest_name_, other.widest_name_);
    for (int share = kLeft; share < kShareCount; ++share) {
        for (int bin = 0; bin < kBinCount; ++bin) bins_[share][bin] += other.bins_[share][bin];
    }
    for (int group = 0; group < kGroupCount; ++group) {
        for (std::size_t verdict = 0; verdict < 4; ++verdict) {
            verdicts_[group][verdict] += other.verdicts_[group][verdict];
        }
    }
}

std::uint64_t Summary::most_in_a_bin() const {
    std::uint64_t most = 0;
    for (const auto& share : bins_)
        most = std::max(most, *std::max_element(share.begin(), share.end()));
    return most;
}

std::size_t Summary::name_column() const {
    // At least as wide as the heading "Name" and at most 30 columns. A longer name is not cut: it
    // pushes the figures of its own row to the right.
    return std::clamp<std::size_t>(widest_name_, std::string_view("Name").size(),
                                   kWidestNameColumn);
}

std::string summary_head(const Summary& summary, int width, bool block_symbols) {
    std::string text = "Runs: " + number(summary.runs()) + "\n";
    if (summary.unfinished() > 0) {
        text += "Runs that did not finish: " + number(summary.unfinished()) + "\n";
    }
    const std::uint64_t most = summary.most_in_a_bin();
    for (int share = kLeft; share < kShareCount; ++share) {
        text += '\n';
        text += histogram(kShareTitles[share], summary.bins()[share], most, width, block_symbols);
    }

    std::size_t title_width = std::string_view("Group").size();
    for (const GroupField& group : kGroupFields) {
        title_width = std::max(title_width, group.title.size());
    }
    // One column more than the digits of the number of runs, which no count in the table exceeds,
    // so neighbouring counts stay apart: 123456 runs give 7 columns.
    const std::size_t count_width = std::max<std::size_t>(5, number(summary.runs()).size() + 1);
    text += '\n' + left("Group", title_width);
    for (const std::string_view column : kVerdictColumns) text += right(column, count_width);
    text += '\n';
    for (int group = 0; group < kGroupCount; ++group) {
        text += left(kGroupFields[group].title, title_width);
        for (const std::uint64_t count : summary.verdicts()[group]) {
            text += right(number(count), count_width);
        }
        text += '\n';
    }

    text += '\n' + left("Name", summary.name_column()) + "  Left Right Mixed  Verdicts";
    // Five blanks bring the date under its heading: in a row the six verdicts take 1 + 6 * 2 = 13
    // columns and two blanks follow, 15 in all, while "  Verdicts" takes 10.
    if (summary.dated()) text += "     " + left("Date", kDateWidth) + right("Took", kDurationWidth);
    text += '\n';
    return text;
}

void append_summary_row(std::string& out, const RunRecord& run, std::string_view shown_name,
                        std::size_t name_symbols, std::size_t name_column, bool dated) {
    out.append(shown_name);
    append_summary_columns(out, run, name_symbols, name_column, dated);
}

void append_summary_columns(std::string& out, const RunRecord& run, std::size_t name_symbols,
                            std::size_t name_column, bool dated) {
    const std::size_t blanks = name_column > name_symbols ? name_column - name_symbols : 0;
    // The row buffer has room for 30 blanks of padding; what a wider name column needs beyond that
    // goes straight to the output first.
    if (blanks > kWidestNameColumn) out.append(blanks - kWidestNameColumn, ' ');
    // The rest of the row is built where it stands and appended at once: appending each number
    // and letter on its own cost more than all the rest of a row.
    std::array<char, kWidestNameColumn + kRowFigures + 1> row;
    row.fill(' ');
    // The two columns added here and the widths 4, 6 and 6 below match "  Left Right Mixed" in
    // summary_head; a change to one needs the other.
    char* at = row.data() + std::min(blanks, kWidestNameColumn) + 2;
    at = put_percent(at, run.percent[kLeft], 4);
    at = put_percent(at, run.percent[kRight], 6);
    at = put_percent(at, run.percent[kMixed], 6);
    at += 1;
    for (const Verdict verdict : run.verdicts) {
        at[1] = kVerdictColumns[static_cast<int>(verdict)].front();
        at += 2;
    }
    // A run without a date in a dated table ends after its verdicts, instead of showing an empty
    // date and 0:00.
    if (dated && run.dated) {
        out.append(row.data(), at);
        out.append("  ").append(left(shown_date(run.start), kDateWidth));
        out.append(right(shown_duration(run.seconds), kDurationWidth));
        out += '\n';
        return;
    }
    *at++ = '\n';
    out.append(row.data(), at);
}

std::string summary_row(const RunRecord& run, std::string_view shown_name, std::size_t name_symbols,
                        std::size_t name_column, bool dated) {
    std::string row;
    append_summary_row(row, run, shown_name, name_symbols, name_column, dated);
    return row;
}

std::string unfinished_head(std::size_t name_column) {
    return "\nRuns that did not finish\n" + left("Name", name_column) + "  " +
           left("Date", kDateWidth) + right("Took", kDurationWidth) + "  Answers  Ended\n";
}

void append_unfinished_row(std::string& out, const RunRecord& run, std::string_view shown_name,
                           std::size_t name_symbols, std::size_t name_column) {
    append_name(out, shown_name, name_symbols, name_column);
    out.append("  ").append(left(shown_date(run.start), kDateWidth));
    out.append(right(shown_duration(run.seconds), kDurationWidth));
    out.append("  ");
    // The width is that of the heading "Answers" in unfinished_head, and the figure is the length
    // of the answers text.
    append_right(out, static_cast<std::int64_t>(run.answers.size()), 7);
    out.append("  ").append(shown_ending(run)).append("\n");
}

}  // namespace hemquiz::results
