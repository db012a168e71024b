#pragma once
// Once per machine, the settings of the older recorder ("Brisolt Ovanta")
// move to this recorder: the client identifier, the recorder files folder
// with its user settings, or the older per-user files.

#include "platform/win32/cstring.h"

// Runs the migration unless HKLM "SOFTWARE\Vorlane\Vorlane Recorder" says it
// has run ("HasCheckedForUpgradeFromOvanta"). Loads the settings document
// first, so that the recorder files folder of this run is fixed, and reloads
// it when the migration wrote its file. A file that already holds this
// recorder's settings is never replaced, so a migration that runs again
// (its flag cannot be stored) loses nothing.
void CheckForUpgradeFromOvanta();

// The old user settings "OvantaConfig.xml" of folder, converted into target.
bool ConvertOldUserConfig(const CString& folder, const CString& target);
// Reads source as text, renames its root element brisoltOvanta to
// vorlaneRecorder and writes it as UTF-8 to target; nothing is written when
// the source cannot be read.
bool ConvertOldXmlFile(const CString& source, const CString& target);
// The older per-user ProfileCache.xml, stamped with this version, into the
// recorder files folder (its secrets sealed, the file private).
bool MigrateProfileCache();
