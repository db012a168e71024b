// VorlaneRecorder: the recorder program.

#include "recorder/app/program/desktop_session.h"
#include "recorder/app/program/recorder_program.h"
#include "recorder/app/program/vorlane_recorder_app.h"

#include "platform/win32/module.h"
#include "platform/win32/process_info.h"

namespace {

// A start on a desktop takes its choices before anything reads them: the
// application object's members open the devices and the display.
[[maybe_unused]] const bool g_desktopTaken = (RecorderDesktop::UseTheDesktopStartedOn(), true);

// The one application object, made before the entry runs.
VorlaneRecorderApp theApp;

} // namespace

int main()
{
    return RecorderWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), 1);
}
