// Closing the frame, the end of the session, session lock, suspend and the
// shutdown block reason's functions.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/frame/frame_strings.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/presentation/presentation.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/profile_cache.h"
#include "foundation/util/version_utils.h"
#include "foundation/xml/xml_parser.h"

#include "platform/mfc/afx_ole.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/session_notifications.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <vector>

namespace {

// Decides what a request to close the window does and how a recording reacts to the session's end,
// a lock and a suspend. OnClose first settles the presentation according to the page, then clears
// the GUI flag and hands over to CloseRecorder, which only hides the window while something else
// still needs the process. A close that arrives during a page switch is kept in closeDeferred
// until RunDeferredClose posts it again.
log4cxx::LoggerPtr MainFrameCloseLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

void SetStillRunningAsGui(BOOL running)
{
    if (auto* app = dynamic_cast<IVorlaneRecorderApp*>(AfxGetApp()))
        app->SetStillRunningAsGui(running);
}

// The presentation's files and its own recovery sets; other recordings'
// sets stay listed.
void DeletePresentationAndItsSets(CPresentation& presentation)
{
    // The paths are copied before DeleteFiles runs, so finding the sets does not depend on what
    // that call leaves in the presentation's list.
    std::vector<CString> screenFiles;
    for (const PresentationFile& file : presentation.files)
        if (file.type == kFileTypeScreen && !file.path.empty())
            screenFiles.push_back(Win32::FromUtf8(file.path));
    presentation.DeleteFiles();
    presentation.Save();
    if (screenFiles.empty())
        return;
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    checker.DeleteRecordingSets(screenFiles);
}

} // namespace

void CMainFrame::OnClose()
{
    // While the pages change (a page's teardown may dispatch messages) the
    // switch on the stack would find its frame gone: the close is posted
    // again once the switch is over.
    if (pageSwitches > 0) {
        LOG4CXX_INFO(MainFrameCloseLog(), "OnClose(): deferred until the page switch is over");
        closeDeferred = true;
        return;
    }
    if (currentPage == kRecordingPage)
        return;   // the recording is stopped first
    if (currentPage == kPostRecordingPage) {
        // This close ends here either way; the page is left to deal with its own presentation.
        if (auto* page = dynamic_cast<IPostRecordingPage*>(postRecordingPage))
            page->Discard();
        return;
    }
    if (editingSavedPresentation) {
        // No is the default button, and any answer but Yes keeps both the files and the open
        // window.
        if (MessageBox(LoadFrameString(IDS_DELETE_PRESENTATION_TEXT), LoadFrameString(IDS_DELETE_PRESENTATION_CAPTION),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return;
        if (currentPresentation)
            DeletePresentationAndItsSets(*currentPresentation);
    } else {
        // A recording still to be offered for recovery is kept for the next start.
        if (currentPresentation && !needToAskAboutOrphanedRecordings) {
            currentPresentation->DeleteFiles();
            currentPresentation->Save();
        }
        recordEngine->StopPowerPointThread();
    }
    // Must come before CloseRecorder: a GUI flag found set there after the logout then means that
    // a second start has set it meanwhile.
    SetStillRunningAsGui(FALSE);
    CloseRecorder();
}

void CMainFrame::CloseRecorder()
{
    // Checked ahead of the logout, so a window hidden for an automation client leaves the user
    // signed in.
    if (StillRunningAsCom()) {
        ShowWindow(SW_HIDE);
        return;
    }
    CProfileCache cache;
    cache.Load();
    CString name, email;
    bool guest = false;
    if (!cache.GetRememberMe() && cache.GetActiveUser(name, guest, email))
        Logout(this);
    // An automation client arrived, or a second start claimed the window.
    if (StillRunningAsCom() || StillRunningAsGui()) {
        ShowWindow(SW_HIDE);
        return;
    }
    CFrameWnd::OnClose();   // the frame is gone after this
    // Only free functions may follow the base call, as no member of the frame can be used any
    // more.
    if (!AfxOleCanExitApp())
        AfxOleUnlockApp();
}

BOOL CMainFrame::OnQueryEndSession()
{
    if (currentPage != kRecordingPage)
        return TRUE;
    const int answer = MessageBox(LoadFrameString(IDS_STILL_RECORDING_TEXT), LoadFrameString(IDS_STILL_RECORDING_CAPTION),
                                  MB_YESNO | MB_DEFBUTTON2);
    LOG4CXX_INFO(MainFrameCloseLog(), "OnQueryEndSession(): the end of the session " << (answer == IDNO ? "refused" : "allowed"));
    // Only an explicit No refuses; a message box that fails returns 0 and lets the session end.
    return answer == IDNO ? FALSE : TRUE;
}

void CMainFrame::OnEndSession(BOOL) {}

void CMainFrame::OnSessionChange(UINT event, UINT session)
{
    if (event == WTS_SESSION_LOCK && recordEngine->IsCapturingOrPaused())
        recordEngine->Pause();
    else if (event == WTS_SESSION_UNLOCK && recordEngine->IsPaused())
        recordEngine->Resume();
    CFrameWnd::OnSessionChange(event, session);
}

UINT CMainFrame::OnPowerBroadcast(UINT event, LPARAM data)
{
    if (event == PBT_APMSUSPEND && recordEngine->IsCapturingOrPaused()) {
        LOG4CXX_INFO(MainFrameCloseLog(), "OnPowerBroadcast(): the machine suspends, the recording stops");
        // A suspend ends the recording instead of pausing it, and the engine gets the same reason
        // as for a stop by the presenter.
        recordEngine->Stop(kStopByPresenter);
    }
    return CFrameWnd::OnPowerBroadcast(event, data);
}

// Looks the two functions up once and keeps them in members, so later calls return at the first
// test. After a failed lookup the next call tries again with the module already loaded, without
// adding another reference to it.
bool CMainFrame::LoadShutdownBlockFunctions()
{
    if (user32Module && shutdownBlockReasonCreate && shutdownBlockReasonDestroy)
        return true;
    if (QVXUtl::GetOSVersion() <= 9)
        return false;
    if (!user32Module)
        user32Module = ::LoadLibraryW(L"USER32.DLL");
    if (!user32Module)
        return false;
    shutdownBlockReasonCreate = ::GetProcAddress(user32Module, "ShutdownBlockReasonCreate");
    shutdownBlockReasonDestroy = ::GetProcAddress(user32Module, "ShutdownBlockReasonDestroy");
    return shutdownBlockReasonCreate && shutdownBlockReasonDestroy;
}

// Posting lets OnClose run from the message loop, after the switch has left the stack. Three
// closes deferred during one switch set the same flag and lead to a single WM_CLOSE. While an
// outer switch is still running the flag stays set for a later call.
void CMainFrame::RunDeferredClose()
{
    if (!closeDeferred || pageSwitches > 0 || !m_hWnd)
        return;
    closeDeferred = false;
    PostMessage(WM_CLOSE, 0, 0);
}
