// Once the window layer is loaded, the boxes of the layers below it
// (Win32::MessageBoxW) are real boxes.

#include "platform/ui/message_box.h"
#include "platform/win32/message_box_console.h"

namespace {

int ShowBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) { return MessageBox(owner, text, caption, type); }

[[maybe_unused]] const bool g_installed = (Win32::SetMessageBoxBackend(&ShowBox), true);

} // namespace
