#pragma once
// The X11 display backend (internal). Xlib stays inside the x11_*.cpp files.

#include "platform/ui/backend.h"

namespace Ui::X11 {

// Connects to the display DISPLAY names; null with *error set when there is
// none, it does not answer or its default visual is not 24-bit TrueColor.
std::unique_ptr<Backend> MakeBackend(std::string* error);

} // namespace Ui::X11
