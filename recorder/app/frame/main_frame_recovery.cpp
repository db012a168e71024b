// Recovery of interrupted recordings and the frame's first-activation
// duties: the first-time connection dialog, the remembered sign-in, the
// offers of unfinished recordings and saved portable presentations, and the
// downloaded installer's removal.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/dialogs/first_time_connection_dlg.h"
#include "recorder/app/dialogs/message_boxes.h"
#include "recorder/app/dialogs/progress_dialog.h"
#include "recorder/app/frame/ovanta_tool_bar.h"
#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/portable_ask_dlg.h"
#include "recorder/upload/usb_upload_list.h"
#include "recording/audio/audio_mixer.h"
#include "recording/audio/ovanta_audio_monitor.h"
#include "recording/camera/camera.h"
#include "recording/engine/recording_recovery.h"
#include "foundation/presentation/presentation.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/settings/usb_config.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/path_utils.h"
#include "foundation/xml/xml_parser.h"

#include "platform/com/apartment.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/win_thread.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The static is created on first use, and its initialisation is thread-safe; both the
// user-interface thread and the recovery thread log through it.
log4cxx::LoggerPtr MainFrameRecoveryLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

// One flag for the whole process, not one for each frame: whichever frame takes it first carries
// out the first-activation duties.
std::atomic<bool> g_firstActivationPending{true};

// The texts of the recovery questions.
constexpr UINT IDS_APP_NAME = 128;
constexpr UINT IDS_RECOVER_BUTTON = 140;
constexpr UINT IDS_RECORDING_RECOVERED_TEXT = 142;
constexpr UINT IDS_OPEN_BUTTON = 145;
constexpr UINT IDS_UNABLE_TO_RECOVER = 149;
constexpr UINT IDS_INCOMPLETE_RECORDING_CAPTION = 197;
constexpr UINT IDS_INCOMPLETE_RECORDING_TEXT = 200;
constexpr UINT IDS_RECORDING_RECOVERED_CAPTION = 206;
constexpr UINT IDS_DISCARD_BUTTON = 211;
constexpr UINT IDS_RESUME_BUTTON = 214;
constexpr UINT IDS_ABANDONED_RECORDING_TEXT = 311;

// Registers the texts on the first call and then loads the one asked for. call_once is needed
// because the recovery thread also loads strings, for its message box.
CString LoadRecoveryString(UINT id)
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_APP_NAME, L"Vorlane Ovanta Recorder"},
            {IDS_RECOVER_BUTTON, L"&Recover"},
            {IDS_RECORDING_RECOVERED_TEXT, L"The recording was successfully recovered. Would you like to resume the "
                                           L"recording or open the recording in the review window?"},
            {IDS_OPEN_BUTTON, L"&Open"},
            {IDS_UNABLE_TO_RECOVER, L"Unable to recover recording. Video file is missing."},
            {IDS_INCOMPLETE_RECORDING_CAPTION, L"Incomplete Recording"},
            {IDS_INCOMPLETE_RECORDING_TEXT, L"An incomplete recording was detected. Would you like to recover the "
                                            L"recording or permanently discard it?"},
            {IDS_RECORDING_RECOVERED_CAPTION, L"Recording Recovered"},
            {IDS_DISCARD_BUTTON, L"&Discard"},
            {IDS_RESUME_BUTTON, L"&Resume"},
            {IDS_ABANDONED_RECORDING_TEXT, L"Vorlane Ovanta Recorder has found an abandoned recording.  Would you like "
                                           L"to resume the recording, open the recording, or discard the recording?"},
        });
    });
    CString text;
    text.LoadString(id);
    return text;
}

// Null when the running application does not implement the interface, so callers test the result.
IVorlaneRecorderApp* RecorderApp() { return dynamic_cast<IVorlaneRecorderApp*>(AfxGetApp()); }

// The frame is still the window it was before a modal loop ran: a close
// dispatched inside the loop destroys it, and it deletes itself.
bool StillAlive(HWND window, const CMainFrame* frame)
{
    // The frame pointer is only compared, not followed, so this may be asked after the frame has
    // been deleted. Comparing the mapped object as well as the handle catches a handle that was
    // reused for another window. The caller must save the handle before the modal loop, since
    // m_hWnd cannot be read from a deleted frame.
    return ::IsWindow(window) && CWnd::FromHandlePermanent(window) == frame;
}

// The caller owns the checker; each user in this file holds it in a unique_ptr for one short piece
// of work.
CDisasterRecoveryChecker* NewChecker()
{
    return new CDisasterRecoveryChecker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
}

// Null for a missing page, a page without a window, or a page of another kind, so callers need a
// single test.
IStartPage* StartPageOf(RecorderPageViewBase* page)
{
    return page && page->m_hWnd ? dynamic_cast<IStartPage*>(page) : nullptr;
}

// The first level meter the start page holds (the first created), if any.
COvantaAudioMonitor* FirstLevelMeterOf(RecorderPageViewBase* page)
{
    if (!page || !page->m_hWnd)
        return nullptr;
    // The walk goes on through the remaining meters, but the first one found is kept. A child
    // window with no permanent COvantaAudioMonitor object behind it is passed over.
    COvantaAudioMonitor* first = nullptr;
    for (HWND child = ::FindWindowExW(page->m_hWnd, nullptr, nullptr, L"COvantaAudioMonitor"); child;
         child = ::FindWindowExW(page->m_hWnd, child, nullptr, L"COvantaAudioMonitor"))
        if (auto* meter = dynamic_cast<COvantaAudioMonitor*>(CWnd::FromHandlePermanent(child)))
            first = first ? first : meter;
    return first;
}

// Compares the UTF-8 form of the path exactly, so a path differing in case or separators counts as
// not listed.
bool PresentationLists(const CPresentation& presentation, const CString& screen)
{
    const std::string path = Win32::ToUtf8(screen);
    for (const PresentationFile& file : presentation.files)
        if (file.path == path)
            return true;
    return false;
}

} // namespace

bool IsFirstActivationPending() { return g_firstActivationPending.load(); }

void SetFirstActivationPending(bool pending) { g_firstActivationPending.store(pending); }

// Runs the first-activation duties in order: connection dialog, remembered sign-in, one recovery
// offer, installer removal. Several of these run a modal loop in which the frame can be closed and
// deleted, so after such a step the code asks StillAlive before it touches a member again.
void CMainFrame::OnActivate(UINT state, CWnd* other, BOOL minimised)
{
    CFrameWnd::OnActivate(state, other, minimised);
    // The order of the two tests matters: the exchange runs only for WA_ACTIVE, so a deactivation
    // or a click activation leaves the duties pending for a later call.
    if (state != WA_ACTIVE || !g_firstActivationPending.exchange(false))
        return;
    const HWND self = m_hWnd;
    if ((currentPage == kStartPage || currentPage == kPostRecordingPage) && toolBar && toolBar->m_hWnd)
        toolBar->ShowConnectionState(CConnectionStatus::Instance().GetState());

    const bool gui = StillRunningAsGui();
    const bool com = StillRunningAsCom();
    // Running neither as GUI nor as COM, the frame offers only the sign-in and removes the
    // installer; no recovery question is put.
    if (!gui && !com) {
        if (!IsSignedIn() && !isGuestPresenter)
            ShowLoginDialog(this);
        if (StillAlive(self, this))
            DeleteDownloadedUpdater();
        return;
    }
    if (!com) {
        if (!hasContactedServerBefore && !IsPortableMode()) {
            CFirstTimeConnectionDlg dialog(this, this);
            const INT_PTR result = dialog.DoModal();
            if (!StillAlive(self, this))
                return;
            if (result != IDOK) {
                LOG4CXX_INFO(MainFrameRecoveryLog(), "OnActivate(): the first-time connection dialog ended with " << result
                                                                                                   << "; closing");
                // Posted rather than sent, so the frame is closed after this handler has returned
                // and not underneath it.
                PostMessage(WM_CLOSE, 0, 0);
                return;
            }
            RefreshEndpointAndWakeMonitor(true);
        }
        CCachedLogin login;
        // A guest has no session to hand to the uploader, but the presenter is applied and the
        // profiles are requested for guests too.
        if (login.LoadFromProfileCache()) {
            if (!login.isGuest)
                uploaderCommunicator->SetSession(login.userName, login.password, login.email, login.authCode);
            ApplySignedInPresenter(login);
            uploadCommunicatorThread.QueueGetUserProfiles(&CMainFrame::OnProfilesUpdated, this);
        }
        RefreshFrameUi();
    }

    // At most one offer is made, in this order. With both recovery flags set only the unrecovered
    // question appears, and OfferRecovery then clears both flags. Saved presentations are looked
    // up only when neither flag is set.
    if (needToAskAboutUnrecoveredRecordings) {
        LOG4CXX_INFO(MainFrameRecoveryLog(), "OnActivate(): Found unrecovered recordings");
        OfferRecovery();
    } else if (needToAskAboutOrphanedRecordings) {
        LOG4CXX_INFO(MainFrameRecoveryLog(), "OnActivate(): Found orphaned recordings");
        OfferOrphanedRecording();
    } else if (HasSavedPortablePresentations()) {
        LOG4CXX_INFO(MainFrameRecoveryLog(), "OnActivate(): Found saved presentations");
        CPortableAskToSubmitDlg dialog(this, this);
        dialog.sameTeam = portableTeamMatches;
        dialog.DoModal();
    }
    if (StillAlive(self, this))
        DeleteDownloadedUpdater();
}

// Discards the unfinished recordings, or rebuilds them on a worker thread behind a modal progress
// dialog. This thread must keep serving sent messages until the worker ends, because the worker
// hands each rebuilt set over with SendMessage and blocks until it is answered.
void CMainFrame::OfferRecovery()
{
    const HWND self = m_hWnd;
    CTwoButtonMessageBox box(LoadRecoveryString(IDS_INCOMPLETE_RECORDING_CAPTION),
                             LoadRecoveryString(IDS_INCOMPLETE_RECORDING_TEXT), LoadRecoveryString(IDS_RECOVER_BUTTON),
                             LoadRecoveryString(IDS_DISCARD_BUTTON), this);
    const INT_PTR answer = box.DoModal();
    if (!StillAlive(self, this))
        return;
    // The second button, Discard, answers IDCANCEL; every other answer starts the recovery.
    if (answer == IDCANCEL) {
        DiscardUnfinishedRecordings();
        if (StillRunningAsCom()) {
            ShowWindow(SW_HIDE);
            if (IVorlaneRecorderApp* app = RecorderApp())
                app->FireRecorderStatusChanged();
        }
        ApplySystemAudio(defaultSystemAudio, L"");
    } else {
        // Kept on the heap and deleted by hand below, once the worker has ended, since the worker
        // reads the dialog's window through a pointer held in the run.
        auto* dialog = new CProgressDialog(nullptr);
        recoveryProgressDialog = dialog;
        // The first level meter is stopped while the recovery runs and started again further down.
        if (IStartPage* start = StartPageOf(startPage))
            start->StopFirstMeter();
        // The run is shared between the frame and the worker, so it outlives a frame that is
        // closed during the dialog. The worker gets the frame's window handle from it and not a
        // pointer to the frame.
        recoveryRun = std::make_shared<RecoveryRun>();
        recoveryRun->frameWindow = m_hWnd;
        recoveryRun->progressDialog = dialog;
        // The thread parameter is a plain pointer, so a shared_ptr on the heap carries the
        // worker's share. RunRecoveryThread deletes it; if no thread starts, the branch below
        // does.
        auto* parameter = new std::shared_ptr<RecoveryRun>(recoveryRun);
        CWinThread* worker =
            AfxBeginThread(&CMainFrame::RunRecoveryThread, parameter, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        if (worker) {
            // Set while the thread is still suspended. With automatic deletion the object and its
            // handle could be gone before the wait below uses them; here the object is deleted
            // after that wait.
            worker->m_bAutoDelete = FALSE;
            dialog->thread = worker;
            if (dialog->DoModal() == -1) {
                // No dialog, or one gone with its owner: the thread runs all
                // the same (a second resume does nothing), its sends served here.
                LOG4CXX_ERROR(MainFrameRecoveryLog(), "OfferRecovery(): the progress dialog was not shown to its end");
                worker->ResumeThread();
            }
            // The thread ends right after ending the dialog; its hand-overs
            // are served until then.
            while (::MsgWaitForMultipleObjects(1, &worker->m_hThread, FALSE, INFINITE, QS_SENDMESSAGE) !=
                   WAIT_OBJECT_0) {
                // Peeking without removal delivers the messages sent by other threads and leaves
                // posted ones in the queue. Without it the worker would stay blocked in
                // SendMessage while this thread waited for the worker to end.
                MSG msg;
                ::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
            }
            delete worker;
        } else {
            delete parameter;
            LOG4CXX_ERROR(MainFrameRecoveryLog(), "OfferRecovery(): the recovery thread could not be started");
        }
        // Asked before any member is touched. The dialog is deleted in either case, because only
        // the local pointer is needed for that.
        const bool alive = StillAlive(self, this);
        delete dialog;
        if (!alive)
            return;
        recoveryProgressDialog = nullptr;
        recoveryRun.reset();
        // A meter whose deviceIndex is -1 has no device to listen to and stays stopped.
        if (COvantaAudioMonitor* meter = FirstLevelMeterOf(startPage); meter && meter->deviceIndex != -1)
            meter->StartMonitoring(GetWaveInIdForMixer(meter->mixerIndex));
        RestoreUserSystemAudio();
    }
    // Cleared after either answer, even when the recovery failed. A set that could not be rebuilt
    // stays on the checker's list, because on the recovery path only OnRecoveredSet takes entries
    // off.
    needToAskAboutUnrecoveredRecordings = false;
    needToAskAboutOrphanedRecordings = false;
}

UINT CMainFrame::RunRecoveryThread(LPVOID parameter)
{
    // Takes over the heap-held share from OfferRecovery and frees it when the thread function
    // returns.
    const std::unique_ptr<std::shared_ptr<RecoveryRun>> held(static_cast<std::shared_ptr<RecoveryRun>*>(parameter));
    RecoveryRun& run = **held;
    // Resumed once the dialog is up: its window is read here, once.
    const HWND progress = run.progressDialog ? run.progressDialog->GetSafeHwnd() : nullptr;
    // COM is initialised for each thread separately. Nothing returns between here and
    // CoUninitialize, so the two calls stay paired.
    CoInitialize(nullptr);
    int added = 0;
    // The result is not needed, because the count tells the frame enough: if the second of three
    // sets fails, added is 1 and the frame still offers the one recording that was recovered.
    RecoverFailedRecordings(run, progress, &added);
    ::PostMessage(progress, WM_PROGRESS_END, 0, 0);
    ::PostMessage(run.frameWindow, WM_RECOVERY_FINISHED, static_cast<WPARAM>(added), 0);
    CoUninitialize();
    return 0;
}

// Rebuilds the listed sets one after another and stops at the first failure, leaving the later
// sets untried. The added count stays valid when false is returned. Each set is worth 100 units of
// progress, so three sets give a range of 300, and a skipped duplicate steps its 100 at once.
bool CMainFrame::RecoverFailedRecordings(RecoveryRun& run, HWND progressWindow, int* added)
{
    if (added)
        *added = 0;
    // One short use of the list: the user-interface thread changes it while
    // the sets are rebuilt.
    std::vector<CDisasterRecoveryChecker::CTempRecordingSet> sets;
    {
        std::unique_ptr<CDisasterRecoveryChecker> checker(NewChecker());
        for (INT_PTR i = 0; i < checker->sets.GetSize(); ++i)
            sets.push_back(checker->sets[i]);
    }
    ::PostMessage(progressWindow, WM_PROGRESS_RANGE, 0, static_cast<LPARAM>(sets.size() * 100));
    // Holds the screen files already handed over. A set with an empty screen path is not compared
    // with it and goes on to be rebuilt.
    std::vector<CString> done;
    for (const CDisasterRecoveryChecker::CTempRecordingSet& set : sets) {
        // A list naming one recording twice rebuilds it once.
        if (!set.screenRecordingFile.IsEmpty() &&
            std::find(done.begin(), done.end(), set.screenRecordingFile) != done.end()) {
            ::PostMessage(progressWindow, WM_PROGRESS_STEP, 0, 100);
            continue;
        }
        if (!RecoverFailedRecording(set, progressWindow))
            return false;
        // Added and taken off the list on the user-interface thread, which
        // serves the send in the progress dialog's loop.
        run.handedOver.store(&set);
        // The send returns only after the frame has dealt with the set, so passing the address of
        // a local element is enough. If the frame's window is gone the send yields 0, which is
        // treated as not added.
        const LRESULT taken = ::SendMessage(run.frameWindow, WM_RECOVERED_SET, 0, reinterpret_cast<LPARAM>(&set));
        // Cleared at once, so that a later message carrying this address is refused by
        // OnRecoveredSet.
        run.handedOver.store(nullptr);
        if (!taken) {
            LOG4CXX_ERROR(MainFrameRecoveryLog(), "RecoverFailedRecordings(): The recording at path "
                                        << Win32::ToUtf8(set.screenRecordingFile)
                                        << " was rebuilt but not added; it stays listed");
            return false;
        }
        done.push_back(set.screenRecordingFile);
        if (added)
            ++*added;
    }
    return true;
}

// Runs on the recovery thread. On failure its message box holds that thread until it is answered,
// so the run goes no further in the meantime.
bool CMainFrame::RecoverFailedRecording(const CDisasterRecoveryChecker::CTempRecordingSet& set, HWND progressWindow)
{
    CRecoveryContext context;
    context.progressWindow = progressWindow;
    context.tempRecordingDirectory = set.tempRecordingDirectory;
    context.screenRecordingFile = set.screenRecordingFile;
    context.tableOfContentsFile = set.tableOfContentsFile;
    context.cameraRecordingFile = set.cameraRecordingFile;
    context.systemAudioFile = set.systemAudioFile;
    if (RecoverTempRecordingSet(context))
        return true;
    // Shown by this thread, owned by no window of the other.
    ::MessageBox(nullptr, LoadRecoveryString(IDS_UNABLE_TO_RECOVER), LoadRecoveryString(IDS_APP_NAME), MB_OK);
    LOG4CXX_ERROR(MainFrameRecoveryLog(), "RecoverFailedRecording(): Failed to recover recording at path "
                                << Win32::ToUtf8(set.screenRecordingFile));
    return false;
}

// Runs on the user-interface thread while the recovery thread waits in its send. It answers 1 once
// the recording is in the presentation and off the list, and 0 when it was not taken.
LRESULT CMainFrame::OnRecoveredSet(WPARAM, LPARAM lParam)
{
    // Only the set the recovery thread is handing over now is read.
    const auto* set = reinterpret_cast<const CDisasterRecoveryChecker::CTempRecordingSet*>(lParam);
    // The address is compared with the one being handed over before anything is read through it. A
    // missing run, as after OfferRecovery has finished, is refused as well.
    if (!set || !recoveryRun || set != recoveryRun->handedOver.load()) {
        LOG4CXX_WARN(MainFrameRecoveryLog(), "OnRecoveredSet(): no recovered set is being handed over");
        return 0;
    }
    recordEngine->AddRecoveredRecording(set->screenRecordingFile, set->tableOfContentsFile, set->systemAudioFile,
                                        set->cameraRecordingFile);
    // The engine call's outcome is judged by whether the presentation now lists the screen file.
    // Without a current presentation there is nothing to look in, and the check is passed over.
    if (currentPresentation && !PresentationLists(*currentPresentation, set->screenRecordingFile)) {
        LOG4CXX_ERROR(MainFrameRecoveryLog(), "OnRecoveredSet(): The engine did not take "
                                    << Win32::ToUtf8(set->screenRecordingFile));
        return 0;
    }
    // The entry comes off the list only after the check above. In the opposite order, a recording
    // that the engine did not take would no longer be offered again.
    std::unique_ptr<CDisasterRecoveryChecker> checker(NewChecker());
    checker->DeleteRecordingSets({set->screenRecordingFile}, true);
    return 1;
}

// Handles the message the recovery thread posts at its end, with the number of recordings added.
// Zero ends it without a question; otherwise the user chooses between resuming and the review
// page.
LRESULT CMainFrame::OnRecoveryFinished(WPARAM added, LPARAM)
{
    if (added == 0) {
        LOG4CXX_WARN(MainFrameRecoveryLog(), "OnRecoveryFinished(): No recording was recovered");
        return 0;
    }
    CCachedLogin login;
    if (!login.LoadFromProfileCache() && currentPresentation)
        currentPresentation->profileId = -1;
    editingSavedPresentation = true;
    CTwoButtonMessageBox box(LoadRecoveryString(IDS_RECORDING_RECOVERED_CAPTION),
                             LoadRecoveryString(IDS_RECORDING_RECOVERED_TEXT), LoadRecoveryString(IDS_RESUME_BUTTON),
                             LoadRecoveryString(IDS_OPEN_BUTTON), this);
    // Saved before the modal loop for StillAlive, which must not depend on a member of a deleted
    // frame.
    const HWND self = m_hWnd;
    const INT_PTR answer = box.DoModal();
    if (!StillAlive(self, this))
        return 0;
    // Resume is the first button and answers IDOK. Any other answer opens the review page, so no
    // answer here discards the recording.
    if (answer == IDOK)
        ResumeRecoveredRecording();
    else
        ShowPage(kPostRecordingPage, false, true);
    return 0;
}

// Puts the question for an abandoned recording, which needs no rebuilding: the answers go straight
// to discarding, the review page or the start page.
void CMainFrame::OfferOrphanedRecording()
{
    CThreeButtonMessageBox box(LoadRecoveryString(IDS_APP_NAME), LoadRecoveryString(IDS_ABANDONED_RECORDING_TEXT),
                               LoadRecoveryString(IDS_RESUME_BUTTON), LoadRecoveryString(IDS_OPEN_BUTTON),
                               LoadRecoveryString(IDS_DISCARD_BUTTON), this);
    const HWND self = m_hWnd;
    const INT_PTR answer = box.DoModal();
    if (!StillAlive(self, this))
        return;
    // Discard answers IDCANCEL and Open answers 4; whatever is left counts as Resume.
    if (answer == IDCANCEL)
        DiscardUnfinishedRecordings();
    else if (answer == 4)
        ShowPage(kPostRecordingPage, false, true);
    else
        ResumeRecoveredRecording();
    needToAskAboutUnrecoveredRecordings = false;
    needToAskAboutOrphanedRecordings = false;
}

// Clears what an interrupted recording left behind: the recordings and their list file, the camera
// and display choices, and the current presentation's files. Both recovery offers use it for their
// Discard answer.
void CMainFrame::DiscardUnfinishedRecordings()
{
    {
        std::unique_ptr<CDisasterRecoveryChecker> checker(NewChecker());
        checker->DeleteAllRecordings();
        // The list file is removed after the recordings, and only when the checker has a path for
        // it and a file helper to do it with.
        if (!checker->filePath.IsEmpty() && checker->fileUtl)
            checker->fileUtl->DeleteFile(checker->filePath);
    }
    // Both choices are reset before the start page is refreshed, so ShowSelectedDisplay runs with
    // the new values.
    CUserInfo::SetCameraPath(L"");
    CUserInfo::SetPreferredDesktop(-1);
    if (IStartPage* start = StartPageOf(startPage))
        start->ShowSelectedDisplay();
    // Saved after its files are deleted, so the stored presentation follows the change.
    if (currentPresentation) {
        currentPresentation->DeleteFiles();
        currentPresentation->Save();
    }
}

// Starts no recording itself. It brings the start page in line with the recovered presentation,
// from where the user can continue.
void CMainFrame::ResumeRecoveredRecording()
{
    if (IStartPage* start = StartPageOf(startPage)) {
        start->ShowSelectedDisplay();
        ShowPresentationTextOnStartPage();
        const CString path = CUserInfo::GetCameraPath();
        // A remembered camera that is no longer available is treated like none at all: the empty
        // path is selected.
        if (path.IsEmpty() || CCamera::IsConfiguredCameraUnavailable(path))
            SelectCamera(L"");
        else
            SelectCamera(path);
    }
    Invalidate();
}

// Each control is looked up separately, so a page that lacks one of them still gets the other
// text.
void CMainFrame::ShowPresentationTextOnStartPage()
{
    if (!startPage || !startPage->m_hWnd || !currentPresentation)
        return;
    if (CWnd* title = startPage->GetDlgItem(kIdTitleEdit))
        title->SetWindowText(currentPresentation->title);
    if (CWnd* description = startPage->GetDlgItem(kIdDescriptionEdit))
        description->SetWindowText(currentPresentation->description);
}

// Decides whether the portable offer can be made now: it needs portable mode, a frame not running
// as COM, and a live uploader. The list is read only when all three hold.
bool CMainFrame::HasSavedPortablePresentations()
{
    if (!IsPortableMode() || StillRunningAsCom() || !uploaderCommunicator->IsUploaderAlive())
        return false;
    std::vector<UploadListItem> saved;
    CUsbUploadList::GetInstance().GetPresentations(saved);
    return !saved.empty();
}

// Asks a wider question than HasSavedPortablePresentations: saved presentations count here even
// when the uploader is not alive or the frame runs as COM. It can therefore be true when
// OnActivate would make no offer.
bool CMainFrame::HasUnfinishedBusiness()
{
    if (needToAskAboutUnrecoveredRecordings || needToAskAboutOrphanedRecordings)
        return true;
    if (!IsPortableMode())
        return false;
    std::vector<UploadListItem> saved;
    CUsbUploadList::GetInstance().GetPresentations(saved);
    return !saved.empty();
}

// Removes the installer named in the settings if it passes the checks below. Refusals and failures
// are only logged, so they do not hold up the activation.
void CMainFrame::DeleteDownloadedUpdater()
{
    CString named;
    if (!GetLastDownloadedUpdater(named) || named.IsEmpty())
        return;
    // Only an installer the update download saved: a regular file directly in
    // the user's temporary folder, never a link or anything elsewhere.
    const CString path = QVXUtl::NormalizeSeparators(named);
    const CString temp = QVXUtl::GetTempFolder();
    // Splits at the last slash and leaves it on the folder: "/tmp/setup.bin" becomes "/tmp/" and
    // "setup.bin". A path without a slash gives an empty folder and so fails the test below.
    const int slash = path.ReverseFind(L'/');
    const CString folder = slash >= 0 ? path.Left(slash + 1) : CString();
    const CString name = slash >= 0 ? path.Mid(slash + 1) : path;
    const std::string file = Win32::ToUtf8(path);
    struct stat st {};
    // The folder must equal the temporary folder exactly, so "/tmp/sub/setup.bin" is refused when
    // that folder is "/tmp/". An empty temporary folder matches nothing, and the two dot names are
    // excluded because they denote directories.
    const bool placed = !temp.IsEmpty() && folder == temp && !name.IsEmpty() && name != L"." && name != L"..";
    if (!placed) {
        LOG4CXX_WARN(MainFrameRecoveryLog(), "DeleteDownloadedUpdater(): " << file
                                                             << " is not in the temporary folder; the file is kept");
    } else if (::lstat(file.c_str(), &st) != 0) {
        // A file that no longer exists is the wanted result, so it is not logged.
        if (errno != ENOENT)
            LOG4CXX_WARN(MainFrameRecoveryLog(), "DeleteDownloadedUpdater(): " << file << ": " << std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        // lstat does not follow links, so a symbolic link is seen as a link and kept, even when it
        // points to a regular file.
        LOG4CXX_WARN(MainFrameRecoveryLog(), "DeleteDownloadedUpdater(): " << file << " is no regular file; it is kept");
    } else if (::unlink(file.c_str()) != 0) {
        LOG4CXX_WARN(MainFrameRecoveryLog(), "DeleteDownloadedUpdater(): Could not delete " << file << ": " << std::strerror(errno));
    }
    // The name is forgotten whatever happened above, so a file that was kept or could not be
    // deleted is not tried again at the next start.
    SetLastDownloadedUpdater(L"");
}
