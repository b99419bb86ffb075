/*
 * Judges TERM by its exact text: only null, empty and "dumb" are refused.
 */
#include "term/terminal_type.h"

#include <string_view>

namespace hemquiz::term {

bool terminal_can_draw(const char* term) {
    if (term == nullptr) return false;
    const std::string_view name(term);
    return !name.empty() && name != "dumb";
}

}  // namespace hemquiz::term
