#include "console/keyboard.h"

#include <algorithm>

#include "term/scan_codes.h"

namespace hemquiz {
namespace {

// While paused these change nothing; every other key ends the pause.
bool ignored_while_paused(const term::DecodedKey& key) {
    static const std::string kInsert = term::scan_key(term::scan::kInsert);
    return key.kind == term::DecodedKey::Kind::Pause || key.text == kInsert;
}

}  // namespace

void Keyboard::accept(const term::DecodedKey& key) {
    using Kind = term::DecodedKey::Kind;
    // The terminal's answers are no keys, paused or not.
    if (key.kind == Kind::CursorStyle || key.kind == Kind::DeviceAttributes ||
        key.kind == Kind::KeyboardFlags) {
        return;
    }
    // A pause request not yet acted on already counts: the keys read with the pause key are typed
    // after it.
    if (paused != pause_request) {
        if (!ignored_while_paused(key)) pause_request = !pause_request;
        return;
    }
    switch (key.kind) {
        case Kind::Break:
            break_request = true;
            return;
        case Kind::Pause:
            pause_request = !pause_request;
            return;
        case Kind::Echo:
            echo_request = true;
            break;
        case Kind::Key:
        case Kind::CursorStyle:
        case Kind::DeviceAttributes:
        case Kind::KeyboardFlags:
            break;
    }
    if (!key.text.empty()) keys_.push_back(key.text);
}

std::string Keyboard::take() {
    if (keys_.empty()) return {};
    std::string key = std::move(keys_.front());
    keys_.pop_front();
    return key;
}

bool Keyboard::take_ctrl_c_as_break(CtrlC where) {
    const auto last = where == CtrlC::Leading && !keys_.empty() ? keys_.begin() + 1 : keys_.end();
    const auto found = std::find(keys_.begin(), last, kCtrlCKey);
    if (found == last) return false;
    keys_.erase(found);
    break_request = true;
    return true;
}

const std::string& Keyboard::peek() const {
    static const std::string kNone;
    return keys_.empty() ? kNone : keys_.front();
}

}  // namespace hemquiz
