// The grid the program draws on a terminal, and the cursor's shapes: shared by the screen model
// above and the renderer below.
#pragma once

#include <array>
#include <cstddef>

namespace hemquiz::term {

// 80 columns by 25 rows, the last row for the labels.
inline constexpr int kGridColumns = 80;
inline constexpr int kGridRows = 25;
using CellCodes =
    std::array<unsigned char, std::size_t{kGridColumns} * kGridRows>;  // row-major, row 1 first

// The two shapes a shown cursor takes: the bottom scan line of the cell, or its lower half.
enum class CursorShape { Underline, HalfBlock };

}  // namespace hemquiz::term
