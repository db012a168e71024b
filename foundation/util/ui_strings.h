#pragma once
// String resources of the window utilities and controls.

#define IDS_UNABLE_TO_LAUNCH_BROWSER 10334
#define IDS_CANT_OPEN_LINK 10805

namespace QVXUtl {

// Adds these strings to the program's string table; calling it again does nothing.
void RegisterUiStrings();

} // namespace QVXUtl
