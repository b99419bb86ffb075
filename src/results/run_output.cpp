#include "results/run_output.h"

#include <algorithm>
#include <cstdio>

#include "results/names.h"

namespace hemquiz::results {
namespace {

constexpr std::string_view kFullBlock = "\u2588";
// One eighth to seven eighths of a block, thinnest first.
constexpr std::array<std::string_view, 7> kPartBlocks = {"\u258F", "\u258E", "\u258D", "\u258C",
                                                         "\u258B", "\u258A", "\u2589"};
constexpr std::array<std::string_view, 4> kVerdictColumns = {"L", "R", "I", "-"};

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// `text` right-aligned (or left-aligned) in `width` columns, counting a byte as a column.
std::string right(std::string_view text, std::size_t width) {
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
    const int high = bin == kBinCount - 1 ? 100 : low + 9;
    return number(low) + "-" + number(high);
}

// A bar of `count` against the largest count `most`, at most `room` columns long. A count above
// zero always shows.
std::string bar(std::uint64_t count, std::uint64_t most, std::size_t room, bool block_symbols) {
    if (count == 0 || most == 0 || room == 0) return {};
    const std::uint64_t steps = block_symbols ? 8 : 1;
    std::uint64_t length = (count * room * steps + most / 2) / most;
    length = std::max<std::uint64_t>(length, 1);
    if (!block_symbols) return std::string(length, '#');
    std::string drawn;
    for (std::uint64_t i = 0; i < length / 8; ++i) drawn += kFullBlock;
    if (length % 8 != 0) drawn += kPartBlocks[length % 8 - 1];
    return drawn;
}

std::string histogram(std::string_view title, const std::array<std::uint64_t, kBinCount>& counts,
                      int width, bool block_symbols) {
    const std::uint64_t most = *std::max_element(counts.begin(), counts.end());
    const std::size_t count_width = number(most).size();
    constexpr std::size_t kLabelWidth = 6;  // "90-100"
    // The label, two blanks, the count, a blank, the bar; the last column stays free.
    const std::size_t used = kLabelWidth + 2 + count_width + 1 + 1;
    const std::size_t room = width > static_cast<int>(used) ? width - used : 1;
    std::string text(title);
    text += '\n';
    for (int bin = 0; bin < kBinCount; ++bin) {
        std::string row = right(bin_label(bin), kLabelWidth) + "  " +
                          right(number(counts[bin]), count_width) + " " +
                          bar(counts[bin], most, room, block_symbols);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        text += row + '\n';
    }
    return text;
}

}  // namespace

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

std::string csv_field(std::string_view text) {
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

std::string csv_header() {
    std::string header = "name";
    // Appended piece by piece: "," + std::string(...) trips GCC 12's -Wrestrict in Release.
    for (const std::string_view field : kShareFields) header.append(",").append(field);
    for (const GroupField& group : kGroupFields) header.append(",").append(group.field);
    header += "\r\n";
    return header;
}

std::string csv_row(const RunRecord& run) {
    std::string row = csv_field(utf8_from_cp437(run.name));
    for (const int percent : run.percent) row.append(",").append(std::to_string(percent));
    for (const Verdict verdict : run.verdicts) row.append(",").append(verdict_letter(verdict, ""));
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

std::string json_row(const RunRecord& run, bool first) {
    std::string row = first ? "[\n" : ",\n";
    row += "{\"name\":" + json_string(utf8_from_cp437(run.name));
    for (int share = kLeft; share < kShareCount; ++share) {
        row +=
            ",\"" + std::string(kShareFields[share]) + "\":" + std::to_string(run.percent[share]);
    }
    for (int group = 0; group < kGroupCount; ++group) {
        const Verdict verdict = run.verdicts[group];
        row.append(",\"").append(kGroupFields[group].field).append("\":");
        if (verdict == Verdict::Inconclusive) {
            row.append("null");
        } else {
            row.append("\"").append(verdict_letter(verdict, "")).append("\"");
        }
    }
    row += "}";
    return row;
}

void Summary::add(const RunRecord& run) {
    ++runs_;
    for (int share = kLeft; share < kShareCount; ++share) {
        ++bins_[share][std::min(run.percent[share] / 10, kBinCount - 1)];
    }
    for (int group = 0; group < kGroupCount; ++group) {
        ++verdicts_[group][static_cast<int>(run.verdicts[group])];
    }
    // Each code page 437 byte is one symbol, one column.
    widest_name_ = std::max(widest_name_, run.name.size());
}

std::size_t Summary::name_column() const {
    return std::clamp<std::size_t>(widest_name_, std::string_view("Name").size(),
                                   kWidestNameColumn);
}

std::string summary_head(const Summary& summary, int width, bool block_symbols) {
    std::string text = "Runs: " + number(summary.runs()) + "\n";
    for (int share = kLeft; share < kShareCount; ++share) {
        text += '\n';
        text += histogram(kShareTitles[share], summary.bins()[share], width, block_symbols);
    }

    std::size_t title_width = std::string_view("Group").size();
    for (const GroupField& group : kGroupFields) {
        title_width = std::max(title_width, group.title.size());
    }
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

    text += '\n' + left("Name", summary.name_column()) + "  Left Right Mixed  Verdicts\n";
    return text;
}

std::string summary_row(const RunRecord& run, std::string_view shown_name, std::size_t name_symbols,
                        std::size_t name_column) {
    std::string row(shown_name);
    if (name_column > name_symbols) row.append(name_column - name_symbols, ' ');
    row.append("  ")
        .append(right(std::to_string(run.percent[kLeft]), 4))
        .append(right(std::to_string(run.percent[kRight]), 6))
        .append(right(std::to_string(run.percent[kMixed]), 6))
        .append(" ");
    for (const Verdict verdict : run.verdicts) row.append(" ").append(verdict_letter(verdict, "-"));
    row += '\n';
    return row;
}

}  // namespace hemquiz::results
