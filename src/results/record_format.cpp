/*
 * Turns a run into one line of JSON and turns such lines back into runs. On the way in,
 * RecordReader::feed gathers bytes into numbered lines, run_of_record_line parses each with
 * JsonReader into a small tree, and the helpers after it copy checked fields from the tree into a
 * RunRecord. A line that fails at any step yields no run; neighbouring failures are joined into
 * one range before the sink hears of them. The caller must end with finish, or the last open range
 * and an incomplete last line go unreported. Writer and reader share the field names and the
 * version text, so a change to one side needs the other.
 */
#include "results/record_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "results/run_output.h"

namespace hemquiz::results {
namespace {

// Compared as a whole on reading: once this text changes, lines written with the old one are
// skipped.
constexpr std::string_view kRecordVersion = "hemquiz 1";
// Bounds the recursion of the reader, so a long row of opening brackets cannot use up the stack. A
// record needs only depth 3: the object, its answers, one answer, and that answer's fields.
constexpr int kMaxDepth = 8;

// A negative time is written as 0.0, and 3.14 as 3.1.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::max(seconds, 0.0));
    return text;
}

// ---- A small JSON reader: what a record line can hold, and nothing deeper than kMaxDepth.

struct Json {
    // Boolean stands for both true and false; which of them was read is not kept.
    enum class Type { Null, Boolean, Number, String, Array, Object } type = Type::Null;
    double number = 0;
    std::string text;
    std::vector<Json> items;        // of an array; of an object, the values of its members
    std::vector<std::string> keys;  // of an object, the names of its members

    // Gives the first member when a name comes twice, and null when there is none or when this is
    // not an object. The pointer leads into `items`, so it holds only while the object lives
    // unchanged.
    const Json* member(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) return &items[i];
        }
        return nullptr;
    }
};

// Reads by moving one position, at_, forward through the text. Each read method returns false at
// the first thing that does not fit and leaves the position and the value as they were at that
// moment, so a failure ends the whole reading. The text is only viewed and must outlive the
// reader.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The one value the text holds, with nothing but blanks around it.
    bool read_whole(Json& value) {
        if (!read_value(value, 0)) return false;
        skip_blanks();
        return at_ == text_.size();
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;

    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }

    // Blanks are passed over even when the character is not there, which does no harm, as they
    // mean nothing between tokens.
    bool take(char c) {
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Unlike take, this skips no blanks: read_escape needs the second half of a pair to follow
    // directly.
    bool take_word(std::string_view word) {
        if (text_.substr(at_).starts_with(word)) {
            at_ += word.size();
            return true;
        }
        return false;
    }

    // Chooses by the first character. The value must be a fresh one, since strings and items are
    // added to what it already holds.
    bool read_value(Json& value, int depth) {
        if (depth > kMaxDepth) return false;
        skip_blanks();
        if (at_ >= text_.size()) return false;
        const char c = text_[at_];
        if (c == '{') return read_object(value, depth);
        if (c == '[') return read_array(value, depth);
        if (c == '"') {
            value.type = Json::Type::String;
            return read_string(value.text);
        }
        // The value is left as it was made, with type Null. Letters straight after the word, as in
        // nullx, are refused by the caller, which then finds neither a comma, a closing bracket
        // nor the end.
        if (take_word("null")) return true;
        if (take_word("true") || take_word("false")) {
            value.type = Json::Type::Boolean;
            return true;
        }
        return read_number(value);
    }

    bool read_object(Json& value, int depth) {
        value.type = Json::Type::Object;
        ++at_;
        if (take('}')) return true;
        // A comma must be followed by another quoted name, so a trailing comma before the brace is
        // refused.
        do {
            skip_blanks();
            std::string key;
            if (at_ >= text_.size() || text_[at_] != '"' || !read_string(key)) return false;
            if (!take(':')) return false;
            Json member;
            if (!read_value(member, depth + 1)) return false;
            // Name and value are added together, only after both were read, so that keys[i]
            // belongs to items[i].
            value.keys.push_back(std::move(key));
            value.items.push_back(std::move(member));
        } while (take(','));
        return take('}');
    }

    bool read_array(Json& value, int depth) {
        value.type = Json::Type::Array;
        ++at_;
        if (take(']')) return true;
        do {
            Json item;
            if (!read_value(item, depth + 1)) return false;
            value.items.push_back(std::move(item));
        } while (take(','));
        return take(']');
    }

    bool read_number(Json& value) {
        const std::size_t start = at_;
        // Takes every character a number may contain and leaves the checking to strtod, which has
        // to use them all: for 1-2 it stops after the 1, and the number is refused.
        while (at_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos) {
            ++at_;
        }
        if (at_ == start) return false;
        // A copy, because strtod needs a terminating zero and the view has none.
        const std::string digits(text_.substr(start, at_ - start));
        char* end = nullptr;
        value.number = std::strtod(digits.c_str(), &end);
        value.type = Json::Type::Number;
        // A number too large for a double, such as 1e999, comes back as infinity and is refused
        // here.
        return end == digits.c_str() + digits.size() && std::isfinite(value.number);
    }

    // The number of bytes grows with the code: 0xE9 falls in the second range and becomes C3 A9.
    // Halves of surrogate pairs do not get this far, as read_escape joins or refuses them.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Needs exactly four hexadecimal digits, in either case; 00e9 gives 0xE9.
    bool read_hex4(unsigned& code) {
        if (at_ + 4 > text_.size()) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    bool read_escape(std::string& out) {
        if (at_ >= text_.size()) return false;
        const char c = text_[at_++];
        // The two strings are paired by position: n is at index 5 of the first, and the line feed
        // at index 5 of the second.
        constexpr std::string_view kFrom = "\"\\/bfnrt";
        constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
        if (const std::size_t i = kFrom.find(c); i != std::string_view::npos) {
            out += kTo[i];
            return true;
        }
        unsigned code = 0;
        if (c != 'u' || !read_hex4(code)) return false;
        // Symbols above 0xFFFF come as two escapes, a high and a low half. D83D and DE00 give
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner is refused.
        if (code >= 0xD800 && code < 0xDC00) {
            unsigned low = 0;
            if (!take_word("\\u") || !read_hex4(low) || low < 0xDC00 || low >= 0xE000) {
                return false;
            }
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code < 0xE000) {
            return false;
        }
        append_utf8(out, code);
        return true;
    }

    bool read_string(std::string& out) {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            // JSON allows control characters only as escapes. The cast matters where char is
            // signed: bytes of UTF-8 symbols would otherwise be negative and be refused too.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (!read_escape(out)) return false;
            } else {
                out += c;
            }
        }
        return false;
    }
};

// When the member is missing or is no string, `text` keeps what it had.
bool text_of(const Json& object, std::string_view key, std::string& text) {
    const Json* value = object.member(key);
    if (value == nullptr || value->type != Json::Type::String) return false;
    text = value->text;
    return true;
}

// The bounds are far inside what a std::int64_t holds. A number within them is whole when it
// survives the trip through std::int64_t: the test needs no function of the C maths library,
// which hemquiz would otherwise load at every start for this alone.
bool whole_number_of(const Json& object, std::string_view key, std::int64_t low, std::int64_t high,
                     std::int64_t& number) {
    const Json* value = object.member(key);
    if (value == nullptr || value->type != Json::Type::Number) return false;
    // Both bounds are allowed. The test has to come before the cast, since converting a double
    // that std::int64_t cannot hold is undefined.
    if (value->number < static_cast<double>(low) || value->number > static_cast<double>(high)) {
        return false;
    }
    const auto whole = static_cast<std::int64_t>(value->number);
    if (static_cast<double>(whole) != value->number) return false;
    number = whole;
    return true;
}

// Collects the answers as one string, such as ACB. Fewer than kQuestionCount are accepted, even
// none, since a run may end early; the seconds of an answer are not looked at.
bool answers_of(const Json& object, std::string& letters) {
    const Json* answers = object.member("answers");
    if (answers == nullptr || answers->type != Json::Type::Array ||
        answers->items.size() > static_cast<std::size_t>(kQuestionCount)) {
        return false;
    }
    for (const Json& answer : answers->items) {
        std::string letter;
        if (answer.type != Json::Type::Object || !text_of(answer, "answer", letter) ||
            (letter != "A" && letter != "B" && letter != "C")) {
            return false;
        }
        letters += letter;
    }
    return true;
}

bool scores_of(const Json& object, RunRecord& run) {
    for (int share = kLeft; share < kShareCount; ++share) {
        std::int64_t percent = 0;
        if (!whole_number_of(object, kShareFields[share], 0, 100, percent)) return false;
        run.percent[share] = static_cast<int>(percent);
    }
    const Json* verdicts = object.member("verdicts");
    if (verdicts == nullptr || verdicts->type != Json::Type::Object) return false;
    for (int group = 0; group < kGroupCount; ++group) {
        const Json* verdict = verdicts->member(kGroupFields[group].field);
        if (verdict == nullptr) return false;
        // A group without a result is written as null, which is not the same as a missing group:
        // that one refuses the record.
        if (verdict->type == Json::Type::Null) {
            run.verdicts[group] = Verdict::Inconclusive;
            continue;
        }
        if (verdict->type != Json::Type::String || verdict->text.size() != 1) return false;
        // The position in LRI is used as the value of the Verdict, R giving 1, so the enumerators
        // have to keep this order.
        const std::size_t letter = std::string_view("LRI").find(verdict->text[0]);
        if (letter == std::string_view::npos) return false;
        run.verdicts[group] = static_cast<Verdict>(letter);
    }
    return true;
}

// How the run ended, and the detail that goes with it.
bool ending_of(const Json& object, RunRecord& run) {
    if (!text_of(object, "ended", run.ended)) return false;
    // These two endings carry no detail, so run.ending stays as it is. A word that is none of the
    // four refuses the record.
    if (run.ended == kCompleted || run.ended == "break") return true;
    if (run.ended == "signal") return text_of(object, "signal", run.ending);
    if (run.ended != "error") return false;
    std::string message;
    std::int64_t line = 0;
    if (!text_of(object, "error", message) || !whole_number_of(object, "line", 0, 65535, line)) {
        return false;
    }
    run.ending = message + " in line " + std::to_string(line);
    return true;
}

}  // namespace

std::string record_line(const RecordedRun& run) {
    std::string line = "{\"record\":" + json_string(kRecordVersion);
    line += ",\"start\":" + json_string(run.start) + ",\"end\":" + json_string(run.end);
    // Not below zero, because run_of_record_line refuses negative seconds.
    line += ",\"seconds\":" + std::to_string(std::max<std::int64_t>(run.seconds, 0));
    line += ",\"ended\":" + json_string(run.ended);
    if (run.ended == "error") {
        line += ",\"error\":" + json_string(run.error) + ",\"line\":" + std::to_string(run.line);
    } else if (run.ended == "signal") {
        line += ",\"signal\":" + json_string(run.signal);
    }
    line += ",\"name\":";
    // A run without a name is written as null, which the reader keeps apart from an empty name.
    line += run.name ? json_string(*run.name) : std::string("null");
    line += ",\"answers\":[";
    for (std::size_t i = 0; i < run.answers.size(); ++i) {
        if (i > 0) line += ',';
        line += "{\"answer\":\"";
        line += run.answers[i].letter;
        line += "\",\"seconds\":" + seconds_text(run.answers[i].seconds) + "}";
    }
    line += ']';
    // Only a completed run has scores to write; on reading, scores_of is likewise called only for
    // a finished run.
    if (run.ended == kCompleted) {
        for (int share = kLeft; share < kShareCount; ++share) {
            line.append(",\"").append(kShareFields[share]).append("\":");
            line += std::to_string(run.percent[share]);
        }
        line += ",\"verdicts\":{";
        for (int group = 0; group < kGroupCount; ++group) {
            if (group > 0) line += ',';
            line.append("\"").append(kGroupFields[group].field).append("\":");
            const Verdict verdict = run.verdicts[group];
            if (verdict == Verdict::Inconclusive) {
                line += "null";
            } else {
                line.append("\"").append(verdict_letter(verdict, "")).append("\"");
            }
        }
        line += '}';
    }
    line += "}\n";
    return line;
}

std::optional<RunRecord> run_of_record_line(std::string_view line) {
    // Lines are split at the line feed alone, so a file with CR LF line ends leaves the CR here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Json object;
    if (!JsonReader(line).read_whole(object) || object.type != Json::Type::Object) {
        return std::nullopt;
    }
    std::string version;
    // Checked before the other fields, so that a record of another version is not judged by the
    // rules of this one.
    if (!text_of(object, "record", version) || version != kRecordVersion) return std::nullopt;
    RunRecord run;
    // Set for every recorded run: its times are part of the record, and its name is held as UTF-8
    // and not as code page 437.
    run.dated = true;
    run.name_utf8 = true;
    if (!text_of(object, "start", run.start) || !text_of(object, "end", run.end)) {
        return std::nullopt;
    }
    if (!whole_number_of(object, "seconds", 0, INT64_C(1) << 40, run.seconds)) return std::nullopt;
    if (!ending_of(object, run) || !answers_of(object, run.answers)) return std::nullopt;
    const Json* name = object.member("name");
    // The name must be there even when there is none to give: null is accepted, a missing member
    // is not.
    if (name == nullptr) return std::nullopt;
    if (name->type == Json::Type::String) {
        run.name = name->text;
    } else if (name->type != Json::Type::Null) {
        return std::nullopt;
    }
    if (run.finished() && !scores_of(object, run)) return std::nullopt;
    return run;
}

// The pieces may be cut anywhere. What follows the last line feed waits in line_ for the next
// call, and one call may finish many lines.
void RecordReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);
        // Room is 0 once the line is full. With 10 bytes of room and a piece of 25, ten are kept
        // and cut_ is set, so a line of any length takes bounded memory and is still known to be
        // incomplete.
        const std::size_t room = kMaxRecordLine - std::min(kMaxRecordLine, line_.size());
        line_.append(piece.substr(0, room));
        cut_ = cut_ || piece.size() > room;
        if (lf == std::string_view::npos) return;
        end_line();
        bytes.remove_prefix(lf + 1);
    }
}

void RecordReader::end_line() {
    ++number_;
    std::optional<RunRecord> run;
    // A line that was cut is counted but not parsed. An empty line is parsed, fails, and counts as
    // skipped.
    if (!cut_) run = run_of_record_line(line_);
    line_.clear();
    cut_ = false;
    if (!run) {
        skip(number_);
        return;
    }
    // Lines skipped before this run are reported first, so the sink hears of everything in the
    // order of the input.
    close_skipped();
    sink_.run_found(*run);
}

void RecordReader::skip(std::uint64_t number) {
    if (skipping_ && skipped_.last + 1 == number) {
        skipped_.last = number;
        return;
    }
    close_skipped();
    skipping_ = true;
    skipped_ = {number, number, SkippedLines::Why::NotARecordedRun};
}

// Hands over the open range, if there is one, and clears the flag so that it is not reported
// twice.
void RecordReader::close_skipped() {
    if (!skipping_) return;
    skipping_ = false;
    sink_.lines_skipped(skipped_);
}

void RecordReader::finish() {
    // A second call does nothing, so the last line is not counted again.
    if (finished_) return;
    finished_ = true;
    // A last line without its line end was not written whole.
    if (!line_.empty() || cut_) {
        // Skipped without trying to parse it, even if the text would make a whole record.
        ++number_;
        skip(number_);
    }
    close_skipped();
}

std::string iso_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    // strftime returns 0 when the text does not fit, and the buffer's contents are then undefined;
    // the caller gets an empty string.
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
    // ISO 8601 writes the offset with a colon: +0100 becomes +01:00.
    std::string iso(text);
    // The length test keeps the subtraction from going below zero on a very short text.
    if (iso.size() >= 5) iso.insert(iso.size() - 2, 1, ':');
    return iso;
}

}  // namespace hemquiz::results
