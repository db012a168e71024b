#pragma once
// How a program with windows waits for its saves: settings and XML documents
// are written on the writer thread (foundation/xml), and while the program's
// window thread waits for one it keeps dispatching its window messages and
// serving its COM calls. Part of foundation_settings_ui.

namespace SettingsSaves {

// Called on the window thread: from now on the process's saves run on the
// writer thread, and this thread serves its messages while it waits.
void ServeMessagesWhileSaving();

} // namespace SettingsSaves
