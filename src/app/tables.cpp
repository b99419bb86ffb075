/*
 * Holds the one RunTables the stages share.
 */
#include "app/tables.h"

namespace hemquiz {

RunTables& tables() {
    // Built on the first call, with zero counts.
    static RunTables run;
    return run;
}

}  // namespace hemquiz
