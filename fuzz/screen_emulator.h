// A small terminal for the fuzz targets: it understands exactly what the renderer may send and
// records anything else as a fault: a stray control byte, an unknown sequence, a broken UTF-8
// character, or text written while a wrap is pending (terminals differ there, so the renderer
// must position after column 80).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hemquiz::fuzzing {

class ScreenEmulator {
  public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    // What stood on the terminal before the program: nothing the renderer could have drawn.
    ScreenEmulator() { cells_.fill("?"); }

    // False once anything the renderer must not send has been fed; fault() says what.
    bool feed(std::string_view bytes) {
        std::size_t pos = 0;
        while (pos < bytes.size() && fault_.empty()) {
            const auto byte = static_cast<unsigned char>(bytes[pos]);
            if (byte == 0x1b) {
                pos = sequence(bytes, pos + 1);
            } else if (byte == 0x07) {
                ++bells;
                ++pos;
            } else if (byte < 0x20 || byte == 0x7f) {
                fault_ = "control byte";
            } else {
                pos = character(bytes, pos);
            }
        }
        return fault_.empty();
    }

    const std::string& fault() const { return fault_; }
    // The UTF-8 bytes of the character shown in a cell.
    const std::string& at(int row, int column) const {
        return cells_[(row - 1) * kColumns + column - 1];
    }

    int row = 1;
    int column = 1;
    bool wrap_pending = false;
    bool cursor_visible = true;
    int cursor_style = 0;  // the DECSCUSR parameter
    int bells = 0;

  private:
    std::array<std::string, kColumns * kRows> cells_;
    std::string fault_;

    std::size_t character(std::string_view bytes, std::size_t pos) {
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if ((lead >= 0x80 && lead < 0xC2) || lead >= 0xF0 || pos + length > bytes.size()) {
            fault_ = "broken UTF-8 character";
            return bytes.size();
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(bytes[pos + i]) & 0xC0) != 0x80) {
                fault_ = "broken UTF-8 character";
                return bytes.size();
            }
        }
        if (wrap_pending) {
            fault_ = "text after column 80 without positioning";
            return bytes.size();
        }
        cells_[(row - 1) * kColumns + column - 1] = std::string(bytes.substr(pos, length));
        if (column == kColumns) {
            wrap_pending = true;
        } else {
            ++column;
        }
        return pos + length;
    }

    // CSI [?] params [SP] final, starting after the ESC; returns the position after it.
    std::size_t sequence(std::string_view bytes, std::size_t pos) {
        if (pos >= bytes.size() || bytes[pos] != '[') {
            fault_ = "ESC not followed by [";
            return bytes.size();
        }
        ++pos;
        const bool private_mode = pos < bytes.size() && bytes[pos] == '?';
        if (private_mode) ++pos;
        std::vector<int> params{0};
        while (pos < bytes.size() &&
               ((bytes[pos] >= '0' && bytes[pos] <= '9') || bytes[pos] == ';')) {
            if (bytes[pos] == ';') {
                params.push_back(0);
            } else {
                params.back() = params.back() * 10 + (bytes[pos] - '0');
            }
            ++pos;
        }
        const bool space = pos < bytes.size() && bytes[pos] == ' ';
        if (space) ++pos;
        if (pos >= bytes.size()) {
            fault_ = "sequence cut off";
            return bytes.size();
        }
        act(bytes[pos], private_mode, space, params);
        return pos + 1;
    }

    void act(char final, bool private_mode, bool space, const std::vector<int>& params) {
        if (!private_mode && !space && final == 'H' && params.size() <= 2) {
            const int to_row = params[0] == 0 ? 1 : params[0];
            const int to_column = params.size() < 2 || params[1] == 0 ? 1 : params[1];
            if (to_row > kRows || to_column > kColumns) {
                fault_ = "cursor position off the screen";
                return;
            }
            row = to_row;
            column = to_column;
            wrap_pending = false;
        } else if (!private_mode && !space && final == 'J' && params == std::vector<int>{2}) {
            cells_.fill(" ");
        } else if (!private_mode && !space && final == 'm' && params == std::vector<int>{0}) {
        } else if (private_mode && !space && (final == 'h' || final == 'l') &&
                   params == std::vector<int>{25}) {
            cursor_visible = final == 'h';
        } else if (!private_mode && space && final == 'q' && params.size() == 1) {
            cursor_style = params[0];
        } else {
            fault_ = "unknown sequence";
        }
    }
};

}  // namespace hemquiz::fuzzing
