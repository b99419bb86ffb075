// The screen model and the renderer together: random writes, locates, clears, label switches and
// resizes (after which what the terminal shows is unknown), with the renderer's updates replayed
// into a small terminal emulator.
//
// Input layout: a sequence of operations, each an operation byte and its arguments, taken by
// FuzzedDataProvider.
//
// Checked after every update: the emulator took every byte (nothing a terminal could take
// differently); it shows every cell of the model as its code page 437 symbol, the cursor where
// the model has it, visible or hidden as asked, with the bells asked for. At the end, the
// incremental picture equals a full redraw of the same frame by a fresh renderer on a fresh
// terminal.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "console/screen.h"
#include "screen_emulator.h"
#include "term/cp437.h"
#include "term/renderer.h"

namespace {

using hemquiz::Screen;
using hemquiz::fuzzing::ScreenEmulator;
using hemquiz::term::CursorShape;
using hemquiz::term::Frame;
using hemquiz::term::Renderer;

static_assert(Screen::kWidth == ScreenEmulator::kColumns &&
              Screen::kHeight == ScreenEmulator::kRows);

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz_screen_renderer: %s %s\n", what, detail.c_str());
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

std::string_view shown_symbol(unsigned char code) {
    return hemquiz::term::cp437_utf8(code == 0 ? ' ' : code);
}

void expect_shows(const ScreenEmulator& terminal, const Screen& screen, const Frame& frame) {
    for (int row = 1; row <= Screen::kHeight; ++row) {
        for (int column = 1; column <= Screen::kWidth; ++column) {
            if (terminal.at(row, column) != shown_symbol(screen.cell(row, column))) {
                fail("cell differs from the model at",
                     std::to_string(row) + "," + std::to_string(column));
            }
        }
    }
    check(terminal.row == frame.cursor_row && terminal.column == frame.cursor_column &&
              !terminal.wrap_pending,
          "cursor not where the model has it");
    check(terminal.cursor_visible == frame.cursor_visible, "cursor visibility");
    if (frame.cursor_visible) {
        check(terminal.cursor_style == (frame.cursor_shape == CursorShape::HalfBlock ? 2 : 4),
              "cursor shape");
    }
}

struct Run {
    Screen screen;
    Renderer renderer;
    ScreenEmulator terminal;
    int bells_asked = 0;
    Frame frame;

    void present(bool visible, CursorShape shape, int extra_bells) {
        frame.cells = &screen.cells();
        frame.cursor_row = screen.row();
        frame.cursor_column = screen.visible_column();
        frame.cursor_visible = visible;
        frame.cursor_shape = shape;
        frame.bells = extra_bells + screen.take_bells();
        bells_asked += frame.bells;
        if (!terminal.feed(renderer.update(frame))) fail("emulator refused:", terminal.fault());
        expect_shows(terminal, screen, frame);
        check(terminal.bells == bells_asked, "bells");
    }
};

std::optional<int> maybe(FuzzedDataProvider& data, int lowest, int highest) {
    if (!data.ConsumeBool()) return std::nullopt;
    return data.ConsumeIntegralInRange(lowest, highest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    Run run;
    bool presented = false;
    while (data.remaining_bytes() > 0) {
        switch (data.ConsumeIntegralInRange(0, 9)) {
            case 0:
                run.screen.write_text(data.ConsumeRandomLengthString(300), data.ConsumeBool());
                break;
            case 1: {
                const std::optional<int> row = maybe(data, 0, 26);
                const std::optional<int> column = maybe(data, 0, 81);
                if (run.screen.can_locate(row, column)) run.screen.locate(row, column);
                break;
            }
            case 2:
                run.screen.clear();
                break;
            case 3:
                run.screen.set_labels(data.ConsumeBool());
                break;
            case 4:
                run.screen.write_shown(data.ConsumeIntegral<unsigned char>());
                break;
            case 5:
                run.screen.cursor_back();
                break;
            case 6:
                run.screen.line_end();
                break;
            case 7:
                // A resize or a resume: what the terminal shows is no longer known.
                run.renderer.invalidate();
                break;
            default: {
                const bool visible = data.ConsumeBool();
                const CursorShape shape =
                    data.ConsumeBool() ? CursorShape::HalfBlock : CursorShape::Underline;
                run.present(visible, shape, data.ConsumeIntegralInRange(0, 2));
                presented = true;
                break;
            }
        }
    }
    run.present(false, CursorShape::Underline, 0);
    (void)presented;

    // The same frame drawn in full on a fresh terminal looks the same.
    Renderer fresh;
    ScreenEmulator full;
    if (!full.feed(fresh.update(run.frame)))
        fail("emulator refused the full redraw:", full.fault());
    for (int row = 1; row <= Screen::kHeight; ++row) {
        for (int column = 1; column <= Screen::kWidth; ++column) {
            check(full.at(row, column) == run.terminal.at(row, column),
                  "incremental picture differs from a full redraw");
        }
    }
    check(full.row == run.terminal.row && full.column == run.terminal.column,
          "cursor differs from a full redraw");
    return 0;
}
