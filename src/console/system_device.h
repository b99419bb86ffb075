// The console's device on this machine's standard input and output: a real terminal where they
// are one, the byte streams where they are redirected. It is also the program's signal server:
// every wait of the program hands it the noted signals (runtime/wait.h).
#pragma once

#include <memory>
#include <string>

#include "console/console.h"
#include "runtime/wait.h"
#include "term/key_decoder.h"
#include "term/printer.h"
#include "term/renderer.h"
#include "term/stream_codec.h"
#include "term/tty.h"

namespace hemquiz {

class SystemDevice final : public ConsoleDevice {
  public:
    // False when the terminal cannot be prepared (the start-up failure).
    bool start();
    // The model and the keyboard that it shows and fills, and that the signals act on. From
    // here on it serves the noted signals.
    void attach(Screen& screen, Keyboard& keyboard);

    bool grid_output() const override { return output_tty_; }
    void present(Screen& screen, bool cursor_visible, CursorShape shape, int bells) override;
    void write_stream(std::string_view bytes) override;
    void flush_stream() override;

    bool stream_input() const override { return !input_tty_; }
    void collect_keys(Keyboard& keyboard) override;
    void wait_for_activity(Keyboard& keyboard) override;
    int read_stream_byte(bool wait) override;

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
    Screen* screen_ = nullptr;
    Keyboard* keyboard_ = nullptr;
    term::Tty tty_;
    term::Charset charset_ = term::Charset::named("UTF-8");
    std::unique_ptr<term::KeyDecoder> decoder_;
    term::Renderer renderer_;
    term::Printer printer_;
    term::StreamCodec stream_codec_;
    std::string stream_buffer_;  // in the locale's set

    bool size_known_ = false;
    bool large_enough_ = true;
    int shown_rows_ = term::kGridRows;  // the terminal's rows, up to the grid's
    // The notice's wait ran: what it took in is looked at before the next wait sleeps.
    bool keys_held_by_notice_ = false;
    // Counts the resizes and resumes served: what the terminal shows must be drawn again.
    int redraws_asked_ = 0;
    // The ending's plain output has begun: the model is no longer drawn.
    bool plain_output_ = false;
    bool input_ready_ = false;  // the last wait woke for terminal input
    int64_t last_input_look_ms_ = -1000;

    void serve(const NotedSignals& noted);
    void feed_decoder(Keyboard& keyboard);
    bool decode_available_input();
    void read_terminal_input();
    void wait_for_terminal_input(int64_t longest_ms);
    bool terminal_large_enough();
    bool break_wanted(Keyboard& keyboard);
    void wait_until_large_enough(Keyboard& keyboard);
    void suspend();
    void take_terminal_back();
    void discard_input(Keyboard& keyboard);
    void take_decoded(Keyboard* keyboard);
    void wait_for_answers();
};

}  // namespace hemquiz
