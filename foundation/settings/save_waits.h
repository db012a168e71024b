#pragma once
// How the threads of a program with windows wait for their saves: settings
// and XML documents are written on the writer thread (foundation/xml), and a
// waiting thread that is a single-threaded apartment serves its window
// messages and COM calls meanwhile, as in its own outgoing COM calls.
// Part of foundation_settings_ui.

namespace SettingsSaves {

// From now on, for every thread of the process.
void ServeMessagesWhileSaving();

} // namespace SettingsSaves
