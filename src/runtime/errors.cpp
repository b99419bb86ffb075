/*
 * Scans kErrorMessages for a code; the fallback's recursion ends because kUnprintableError is
 * listed there.
 */
#include "runtime/errors.h"

namespace hemquiz {

std::string_view error_message(int code) {
    for (const ErrorMessage& m : kErrorMessages) {
        if (m.code == code) return m.text;
    }
    return error_message(kUnprintableError);
}

}  // namespace hemquiz
