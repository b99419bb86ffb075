// The console's device on this machine's standard input and output: a real terminal where they
// are one, the byte streams where they are redirected.
#pragma once

#include <memory>
#include <string>

#include "console/console.h"
#include "term/key_decoder.h"
#include "term/printer.h"
#include "term/renderer.h"
#include "term/tty.h"

namespace hemquiz {

class SystemDevice final : public ConsoleDevice {
  public:
    // False when the terminal cannot be prepared (the start-up failure).
    bool start();

    bool grid_output() const override { return output_tty_; }
    void present(Screen& screen, bool cursor_visible, CursorShape shape, int bells) override;
    void write_stream(std::string_view bytes) override;
    void flush_stream() override;

    bool stream_input() const override { return !input_tty_; }
    void collect_keys(Keyboard& keyboard) override;
    void wait_for_activity(Keyboard& keyboard) override;
    int read_stream_byte() override;

    void service_signals(Screen& screen, Keyboard& keyboard) override;

    bool key_prompt_wanted() const override { return input_tty_ && output_tty_; }
    void prepare_plain_output(Screen& screen) override;
    void wait_any_key(Keyboard& keyboard) override;
    void blank_label_row() override;
    void restore() override;

    void print_echo(std::string_view bytes) override;
    void close_printer() override;

  private:
    bool input_tty_ = false;
    bool output_tty_ = false;
    term::Tty tty_;
    std::unique_ptr<term::KeyDecoder> decoder_;
    term::Renderer renderer_;
    term::Printer printer_;
    std::string stream_buffer_;
    // What the last present showed, for redrawing after a resize or a resume.
    bool cursor_visible_ = false;
    CursorShape cursor_shape_ = CursorShape::Underline;

    bool size_known_ = false;
    bool large_enough_ = true;
    bool input_ready_ = false;  // the last wait woke for terminal input
    int64_t last_input_look_ms_ = -1000;

    void feed_decoder(Keyboard& keyboard);
    void read_terminal_input();
    bool terminal_large_enough();
    void wait_until_large_enough(Screen& screen, Keyboard& keyboard);
    void suspend(Screen& screen, Keyboard& keyboard);
    void take_terminal_back(Screen& screen);
    void discard_input(Keyboard& keyboard);
    void act_on_signals(const term::NotedSignals& noted, Screen& screen, Keyboard& keyboard);
};

}  // namespace hemquiz
