// The kitty keyboard protocol (its disambiguate flag): keys a legacy terminal cannot tell apart
// arrive as CSI code ; modifiers u, and the PC's own keys (Pause, Print Screen, the keypad) arrive
// at all.
#pragma once

#include <optional>

#include "term/legacy_keys.h"
#include "term/pc_keys.h"

namespace hemquiz::term {

// The key of CSI p u (the parameters of the sequence), or nothing when it is no key. alt: the
// sequence came right after an Esc of its own, which leaves a key no code (a request stays).
std::optional<DecodedKey> kitty_key(const Parameters& p, bool alt);

}  // namespace hemquiz::term
