#pragma once
// The foundation's part of the program's compiled-in string table. Each group
// of utilities registers its own chunk (file_strings.h, ...); this registers
// them all.

#include "foundation/util/file_strings.h"
#include "foundation/util/ui_strings.h"

namespace QVXUtl {

// Adds every string of the foundation to the program's string table. Safe to
// call more than once and from any thread.
void RegisterFoundationStrings();

} // namespace QVXUtl
