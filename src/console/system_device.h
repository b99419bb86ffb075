// The console's device on this machine's standard input and output: the terminal input and the
// terminal display where they are a terminal, the stream form where they are redirected. It is
// also the program's signal server: every wait of the program hands it the noted signals
// (runtime/wait.h).
#pragma once

#include <optional>
#include <string>

#include "console/console.h"
#include "console/stream_device.h"
#include "console/terminal_display.h"
#include "console/terminal_input.h"
#include "runtime/wait.h"
#include "term/printer.h"
#include "term/tty.h"

namespace hemquiz {

class SystemDevice final : public ConsoleDevice {
  public:
    // input_fd and output_fd: standard input and output, or a pseudo-terminal's (tests).
    explicit SystemDevice(int input_fd = 0, int output_fd = 1);

    // False when the terminal cannot be prepared (the start-up failure).
    bool start();
    // The model and the keyboard that it shows and fills, and that the signals act on. From
    // here on it serves the noted signals.
    void attach(Screen& screen, Keyboard& keyboard);

    bool grid_output() const override { return display_.active(); }
    void present(const Screen& screen, bool cursor_visible, CursorShape shape, int bells) override;
    void write_stream(std::string_view bytes) override;
    void flush_stream() override;

    bool stream_input() const override { return !input_.active(); }
    void collect_keys(Keyboard& keyboard) override;
    void wait_for_activity() override;
    int read_stream_byte(bool wait) override;

    void service_signals() override;

    bool key_prompt_wanted() const override { return input_.active() && display_.active(); }
    void prepare_plain_output(const Screen& screen) override;
    void wait_any_key(Keyboard& keyboard) override;
    void blank_label_row() override;
    void restore() override;

    void print_echo(std::string_view bytes) override;
    void close_printer() override;

  private:
    int input_fd_;
    int output_fd_;
    Screen* screen_ = nullptr;
    Keyboard* keyboard_ = nullptr;
    term::Tty tty_;
    TerminalInput input_{-1, 0x7F, term::Charset::named("UTF-8")};
    TerminalDisplay display_{-1, term::Charset::named("UTF-8")};
    StreamDevice stream_;
    term::Printer printer_;
    // The notice's wait ran: what it took in is looked at before the next wait sleeps.
    bool keys_held_by_notice_ = false;
    // The ending's plain output has begun: the model is no longer drawn.
    bool plain_output_ = false;

    void serve(const NotedSignals& noted);
    void take_answer(const term::DecodedKey& answer);
    void collect_or_hang_up(Keyboard& keyboard);
    void wait_until_large_enough(Keyboard& keyboard);
    void suspend();
    void take_terminal_back();
    bool wait_for_printer(int fd, int64_t deadline_ms);
};

}  // namespace hemquiz
