#pragma once
// How a program with windows waits for its saves: settings and XML documents
// are written on the writer thread (foundation/xml), and while the program's
// window thread waits for one it keeps answering messages sent to its windows
// and serving its COM calls. Part of foundation_settings_ui.

namespace SettingsSaves {

// Called on the window thread: from now on the process's saves run on the
// writer thread, and this thread answers sent messages and COM calls while it
// waits for one.
void ServeMessagesWhileSaving();

} // namespace SettingsSaves
