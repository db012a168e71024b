// How the post-recording page ends: Submit hands the presentation to the
// uploader (or, in the portable edition, moves it onto the drive), Discard
// deletes it, and FinishPage leaves the page.

#include "recorder/app/views/post_recorder_view.h"

#include "recorder/app/dialogs/ovanta_support.h"
#include "recorder/app/dialogs/title_dlgs.h"
#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/app/pages/presenter_name.h"
#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recorder/app/views/post_recorder_resources.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/results_dlg.h"
#include "recorder/upload/upload_communicator_thread.h"
#include "recorder/upload/upload_strings.h"
#include "recorder/upload/uploader_communicator_interface.h"
#include "recorder/upload/usb_upload_list.h"
#include "foundation/presentation/presentation.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/path_utils.h"
#include "foundation/util/shell_files.h"
#include "foundation/util/usage_data.h"
#include "foundation/xml/xml_parser.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "recording/engine/record_engine_types.h"

#include "platform/win32/file_api.h"
#include "platform/win32/file_changes.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

log4cxx::LoggerPtr PostRecorderSubmitLog() { return log4cxx::Logger::getLogger("PostRecorderView"); }

// A selection end this close to the recording's end keeps the whole end.
constexpr LONGLONG kTrimEndSlackMs = 100;
// Timeline times count units of 100 nanoseconds, the stored trim counts milliseconds: 25,000,000
// units / 10,000 = 2,500 ms.
constexpr LONGLONG kHundredNsPerMs = 10000;

// A control that was not created reads as empty text, so callers need no window check of their
// own.
CString WindowText(CWnd& window)
{
    CString text;
    if (window.GetSafeHwnd())
        window.GetWindowText(text);
    return text;
}

CString Trimmed(CString text)
{
    text.Trim();
    return text;
}

std::vector<CString> ScreenFiles(const CPresentation& presentation)
{
    std::vector<CString> files;
    for (const PresentationFile& file : presentation.files)
        if (file.type == kFileTypeScreen && !file.path.empty())
            files.push_back(Win32::FromUtf8(file.path));
    return files;
}

// The comparison goes by the file itself and not by the spelling of the path. An error, such as a
// target that does not exist yet, sets the error code instead of throwing and counts as not the
// same.
bool SameFile(const CString& a, const CString& b)
{
    std::error_code error;
    return std::filesystem::equivalent(Win32::ToUtf8(a), Win32::ToUtf8(b), error);
}

// Null when the application object does not offer this interface; FinishPage then behaves as in a
// plain window session.
IVorlaneRecorderApp* RecorderApp() { return dynamic_cast<IVorlaneRecorderApp*>(AfxGetApp()); }

void TrackUsage(const wchar_t* event)
{
    if (auto usage = OvantaUsageData::GetInstance().GetImpl())
        usage->EventTrack(L"Recording", event);
}

// Carries the presenter's identity from the recording over to the uploader. The password field
// receives the stored hash, not a plain password.
CCachedLogin PresenterOf(const RecordingPresentationInfo& info)
{
    CCachedLogin presenter;
    presenter.authCode = info.authCode;
    presenter.userName = info.userName;
    presenter.fullName = info.fullName;
    presenter.email = info.email;
    presenter.password = info.passwordHash;
    presenter.isGuest = info.guest != 0;
    return presenter;
}

} // namespace

CString PostRecorderView::ProgramPortableRoot()
{
    // Composed without touching the disk: a drive that is gone stays gone.
    return QVXUtl::GetFolderOfPath(GetUsbConfigPath());
}

// Checks the entries, stores them in the presentation, then either moves it to the drive or queues
// it for upload. Until that succeeds, each way out leads back to an editable page; after it, a
// results dialog is shown and FinishPage leaves the page.
void PostRecorderView::Submit()
{
    PausePlayback(true);
    // PausePlayback(true) returns early when nothing is playing, so the timer is stopped here in
    // either case.
    StopPlayTimer();
    // The fields stay locked while the dialogs below are open. Each return that keeps the
    // presenter on this page must call EnableFields first.
    for (CWnd* field : {static_cast<CWnd*>(&profileCombo), static_cast<CWnd*>(&presenterEdit),
                        static_cast<CWnd*>(&titleEdit), static_cast<CWnd*>(&descriptionEdit)})
        if (field->GetSafeHwnd())
            field->EnableWindow(FALSE);

    if (isTestRecording) {
        FinishPage();
        return;
    }
    CPresentation* presentation = mainFrame ? mainFrame->GetCurrentPresentation() : nullptr;
    if (!presentation) {
        LOG4CXX_ERROR(PostRecorderSubmitLog(), "Submit(): there is no presentation to submit");
        EnableFields();
        return;
    }
    // The checks run from left to right and the first refusal ends them, so the presenter is not
    // asked for a title after cancelling the trim question. The portable edition skips the login
    // because its presenter is typed into the page.
    if (!CheckTrim() || (!portable && !EnsurePresenterKnown()) || !CheckTitleAndProfile()) {
        EnableFields();
        return;
    }
    // Must come before the hand-over: both ways work on the current presentation and not on the
    // controls.
    StorePageIntoPresentation();
    mainFrame->SetEditingSavedPresentation(false);

    if (portable) {
        // A thumbnail that was never written is not listed: an entry naming
        // no file would keep the presentation from being uploaded later.
        const CString thumbnail = GetThumbnailFile();
        if (!thumbnail.IsEmpty() && QVXUtl::PathExists(thumbnail))
            presentation->AddFile(kFileTypeThumbnail, presentation->maxresolution.first,
                                  presentation->maxresolution.second, presentation->duration, Win32::ToUtf8(thumbnail),
                                  0);
        if (!SaveToPortable()) {
            LOG4CXX_WARN(PostRecorderSubmitLog(), "Submit(): the presentation could not be saved to the portable drive");
            MessageBox(LoadPostRecorderString(IDS_POST_PORTABLE_SAVE_FAILED_TEXT),
                       LoadPostRecorderString(IDS_POST_PORTABLE_SAVE_FAILED_CAPTION), MB_ICONERROR);
            // SaveToPortable has released the timeline by now, so it is built again for the
            // presenter to go on with.
            BuildTimeline();
            EnableFields();
            return;
        }
        {
            CResultsDlg results(mainFrame, ResultsSavedToDevice, nullptr);
            results.DoModal();
        }
        FinishPage();
        return;
    }

    // A stored end of 0 stands for the full length. With a duration of 60,000, start 0 and end 0
    // count as untrimmed, while an end of 45,000 counts as trimmed. The test has to run before
    // SubmitToUploader resets the presentation.
    if (presentation->trimstart != 0 ||
        (presentation->trimend == 0 ? presentation->duration : presentation->trimend) != presentation->duration)
        TrackUsage(L"Trimmed");
    // Copied now because a successful SubmitToUploader resets the presentation, and the results
    // dialog still needs the date.
    const CString creationDate = Win32::FromUtf8(presentation->creationdate);
    if (!SubmitToUploader()) {
        // The presentation stays as stored, so that the presenter can try again.
        CString text;
        text.Format(LoadPostRecorderString(IDS_POST_SUBMIT_FAILED), GetDataFolder(kDataFolderRecordings).GetString());
        MessageBox(text, nullptr, MB_ICONERROR);
        BuildTimeline();
        EnableFields();
        return;
    }
    // Reached only once the presentation is queued.
    if (IUploaderCommunicatorThread* thread = mainFrame->GetUploadCommunicatorThread())
        thread->QueueRestartUploads();
    // Offline is the starting answer. Online, a guest gets the notice about the host; other
    // presenters get one that depends on the chosen profile.
    ResultsState kind = ResultsOffline;
    if (CConnectionStatus::Instance().IsOnline()) {
        if (mainFrame->IsGuestPresenter()) {
            kind = ResultsHostNotified;
        } else {
            RegisterUploadStrings();
            CString decideLater;
            decideLater.LoadString(IDS_UPLOAD_AND_DECIDE_LATER);
            const CString profile = WindowText(profileCombo);
            // An empty choice and the entry for deciding later, compared without regard to case,
            // both mean that a profile is still needed.
            kind = !profile.IsEmpty() && profile.CompareNoCase(decideLater) != 0 ? ResultsSubmittedCheckStatus
                                                                               : ResultsNeedsProfile;
        }
    }
    const bool dated = kind == ResultsSubmittedCheckStatus || kind == ResultsNeedsProfile;
    {
        // The dialog receives a pointer into creationDate, which outlives it. The braces destroy
        // the dialog before FinishPage takes the page away.
        CResultsDlg results(mainFrame, kind, dated ? creationDate.GetString() : nullptr);
        results.DoModal();
    }
    // The last step: leaving the page destroys it.
    FinishPage();
}

void PostRecorderView::EnableFields()
{
    // With one entry or none there is nothing to choose, so the combo box stays disabled while the
    // text fields open again.
    if (profileCombo.GetSafeHwnd())
        profileCombo.EnableWindow(profileCombo.GetCount() > 1);
    for (CWnd* field : {static_cast<CWnd*>(&presenterEdit), static_cast<CWnd*>(&titleEdit),
                        static_cast<CWnd*>(&descriptionEdit)})
        if (field->GetSafeHwnd())
            field->EnableWindow(TRUE);
}

// Returns false when the presenter has to go back to the trim tools. Without a trim handle nothing
// was cut and there is nothing to ask.
bool PostRecorderView::CheckTrim()
{
    if (!trimControl || !trimControl->GetHandle(0))
        return true;
    LONGLONG start = 0;
    LONGLONG end = 0;
    trimControl->GetSelection(start, end);
    if (start == end) {
        MessageBox(LoadPostRecorderString(IDS_POST_TRIM_CUTS_ALL), nullptr, MB_ICONEXCLAMATION);
        return false;
    }
    // The trim control's own duration stands in when the preview is gone.
    IMoviePreview* preview = GetPreview();
    const LONGLONG duration = preview ? preview->GetDuration() : trimControl->duration;
    // Asks when less than half remains. Of 100 units, keeping 10 to 59 gives 49 * 2 = 98 and asks;
    // keeping 10 to 60 gives exactly 100 and does not. The default button is No, so a hasty Enter
    // cuts nothing.
    if ((end - start) * 2 < duration &&
        MessageBox(LoadPostRecorderString(IDS_POST_TRIM_OVER_HALF), nullptr,
                   MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) != IDYES)
        return false;
    return true;
}

bool PostRecorderView::EnsurePresenterKnown()
{
    if (!recordEngine || !mainFrame)
        return false;
    IUploaderCommunicator* communicator = mainFrame->GetUploaderCommunicator();
    // Asked twice, before and after the login dialog. The lambda reads the session and the engine
    // afresh each time, so a login made in the dialog counts and a cancelled one does not.
    auto known = [&] {
        return (communicator && communicator->HasSession()) || !recordEngine->GetPresentationInfo().fullName.IsEmpty();
    };
    if (!known())
        mainFrame->ShowLoginDialog(this);
    return known();
}

// The portable edition needs a presenter and a title, the other a title and a profile. What is
// missing is asked for in a dialog, and its answers are written back to the page, because
// StorePageIntoPresentation reads the controls. Spaces alone count as empty.
bool PostRecorderView::CheckTitleAndProfile()
{
    const CString title = Trimmed(WindowText(titleEdit));
    if (portable) {
        const CString presenter = Trimmed(WindowText(presenterEdit));
        if (!presenter.IsEmpty() && !title.IsEmpty())
            return true;
        CSetPresenterAndTitleDlg dialog(mainFrame, title, presenter, this);
        if (dialog.DoModal() != IDOK)
            return false;
        presenterEdit.SetWindowText(dialog.presenter);
        titleEdit.SetWindowText(dialog.title);
        return true;
    }
    CString selectPrompt;
    selectPrompt.LoadString(IDS_SELECT_A_PROFILE);
    // The profile is missing only while the combo box still shows the prompt. A list of exactly
    // two entries is exempt and lets the prompt pass.
    const bool profileMissing =
        profileCombo.GetSafeHwnd() && profileCombo.GetCount() != 2 && WindowText(profileCombo) == selectPrompt;
    if (!title.IsEmpty() && !profileMissing)
        return true;
    CSetProfileAndTitleDlg dialog(mainFrame, title, this);
    if (dialog.DoModal() != IDOK)
        return false;
    mainFrame->SelectProfile(dialog.profileName);
    if (profileCombo.GetSafeHwnd()) {
        // The search starts at the top of the list. A name that is not in it gives a negative
        // index, and the shown choice stays as it was.
        const int entry = profileCombo.FindStringExact(-1, dialog.profileName);
        if (entry >= 0)
            profileCombo.SetCurSel(entry);
    }
    titleEdit.SetWindowText(dialog.title);
    return true;
}

// Needs a frame with a current presentation, which Submit has checked before the call.
void PostRecorderView::StorePageIntoPresentation()
{
    CPresentation* presentation = mainFrame->GetCurrentPresentation();
    presentation->title = WindowText(titleEdit);
    // Runs after the title is taken from the page, so that an empty field is dealt with before
    // saving.
    presentation->EnsureTitle();
    presentation->description = WindowText(descriptionEdit);
    // Without a loaded timeline there is no selection: the stored trim stays.
    if (trimControl && trimControl->duration > 0) {
        LONGLONG start = 0;
        LONGLONG end = 0;
        trimControl->GetSelection(start, end);
        presentation->trimstart = static_cast<int>(start / kHundredNsPerMs);
        const LONGLONG endMs = end / kHundredNsPerMs;
        const LONGLONG storedEnd = presentation->trimend == 0 ? presentation->duration : presentation->trimend;
        // An end within 100 ms of the stored one is left alone. With a stored end of 60,000, a
        // selection ending at 59,950 changes nothing, while 59,899 is below 59,900 and is written.
        if (endMs < storedEnd - kTrimEndSlackMs)
            presentation->trimend = static_cast<int>(endMs);
    }
    COvantaSupport support(mainFrame);
    presentation->diagnostics = Win32::ToUtf8(support.BuildReport());
    // A manifest that could not be written is logged only; submitting goes on with the
    // presentation in memory.
    if (!presentation->Save())
        LOG4CXX_WARN(PostRecorderSubmitLog(), "StorePageIntoPresentation(): the presentation's manifest was not written");
    SetPresenterName(WindowText(presenterEdit));
}

// Returns true once the upload thread has taken the presentation. On failure it is not reset, so
// Submit can offer another try.
bool PostRecorderView::SubmitToUploader()
{
    CPresentation* presentation = mainFrame->GetCurrentPresentation();
    if (auto usage = OvantaUsageData::GetInstance().GetImpl()) {
        usage->EventTrackNum(L"Recording", L"Title length", presentation->title.GetLength());
        usage->EventTrackNum(L"Recording", L"Description length", presentation->description.GetLength());
    }
    RecordingPresentationInfo info = recordEngine ? recordEngine->GetPresentationInfo() : RecordingPresentationInfo();
    // The session's code replaces the one kept since recording, and does so before the details go
    // back to the engine and on to the uploader. Without a communicator the engine's code is used.
    if (IUploaderCommunicator* communicator = mainFrame->GetUploaderCommunicator())
        info.authCode = communicator->GetSessionAuthCode();
    if (recordEngine)
        recordEngine->SetPresentationInfo(info);
    // The preview lets go of the timeline before the uploader is given the files.
    ReleaseTimeline();
    IUploaderCommunicatorThread* thread = mainFrame->GetUploadCommunicatorThread();
    // A missing upload thread is treated like a refusal: -1 is not 0, so the failure branch below
    // handles it.
    const int result = thread ? thread->SubmitPresentation(*presentation, PresenterOf(info)) : -1;
    if (result != 0) {
        LOG4CXX_ERROR(PostRecorderSubmitLog(), "SubmitToUploader(): the presentation was not queued (" << result
                                    << "); it is kept for another try");
        return false;
    }
    // Saving after the reset puts the emptied state on disk, so the submitted recording is not
    // taken for the current one again.
    presentation->Reset();
    presentation->Save();
    return true;
}

// An empty result means that the drive is absent or its folder could not be made;
// MoveFilesToPortable stops on it.
CString PostRecorderView::PortableRecordingsFolder() const
{
    if (portableRoot.IsEmpty() || ::GetDriveType(portableRoot) == DRIVE_NO_ROOT_DIR)
        return CString();
    // Made below the drive only: a folder where the drive was is no drive.
    const CString folder = CombineFolderAndName(portableRoot, L"Recordings/");
    if (folder.IsEmpty() || !EnsureFolder(folder))
        return CString();
    return folder;
}

// A list set on the page takes precedence over the shared one.
CUsbUploadList& PostRecorderView::PortableUploadList()
{
    return portableList ? *portableList : CUsbUploadList::GetInstance();
}

// Moves the files first and adds the list entry only when they have arrived, so the entry names
// paths on the drive. A failure returns before the list and the presentation are reset.
bool PostRecorderView::SaveToPortable()
{
    // OK looks for the drive again, as often as needed. Cancel leaves the loop, and the move below
    // then fails because there is no folder on the drive.
    while (::GetDriveType(portableRoot) == DRIVE_NO_ROOT_DIR) {
        if (MessageBox(LoadPostRecorderString(IDS_POST_DRIVE_REMOVED), nullptr, MB_OKCANCEL) != IDOK)
            break;
    }
    // Playback is stopped and the timeline released before the files are moved from under them.
    if (IMoviePreview* preview = GetPreview())
        preview->Stop();
    ReleaseTimeline();
    CPresentation* presentation = mainFrame->GetCurrentPresentation();
    if (!MoveFilesToPortable(*presentation))
        return false;
    CCachedLogin presenter;
    // The typed name is the one detail filled in here; the other login fields keep their defaults.
    presenter.fullName = Trimmed(WindowText(presenterEdit));
    PortableUploadList().AddPresentation(*presentation, presenter);
    presentation->Reset();
    presentation->Save();
    return true;
}

// Copies the files one by one, deletes each source and saves the manifest after each step, so a
// second try can pick up where the first broke off. Thumbnails are optional and their problems are
// passed over; a missing or uncopied file of another kind ends the move.
bool PostRecorderView::MoveFilesToPortable(CPresentation& presentation)
{
    const CString folder = PortableRecordingsFolder();
    if (folder.IsEmpty()) {
        LOG4CXX_WARN(PostRecorderSubmitLog(), "MoveFilesToPortable(): the portable drive is not there");
        return false;
    }
    const CString progress = LoadPostRecorderString(IDS_POST_COPYING_TO_PORTABLE);
    CString thumbnailFolder;
    bool keepFolder = false;
    for (int i = 0; i < static_cast<int>(presentation.files.size()); ++i) {
        // A working copy: the presentation's own entry changes only through SetFile, after the
        // copy has succeeded.
        PresentationFile entry = presentation.files[static_cast<size_t>(i)];
        const bool thumbnail = entry.type == kFileTypeThumbnail;
        const CString source = Win32::FromUtf8(entry.path);
        if (!QVXUtl::PathExists(source)) {
            if (thumbnail)
                continue;
            LOG4CXX_WARN(PostRecorderSubmitLog(), "MoveFilesToPortable(): " << entry.path << " does not exist");
            return false;
        }
        CString name;
        if (thumbnail) {
            CString unique;
            // Only the name is wanted: the file in the temp folder is deleted, and its last path
            // part becomes the thumbnail's name on the drive.
            if (!QVXUtl::CreateUniqueFileName(QVXUtl::GetTempFolder(), L"ovantaThumbnail", L"png", unique, false,
                                              false)) {
                LOG4CXX_WARN(PostRecorderSubmitLog(), "MoveFilesToPortable(): no name for the thumbnail; it stays where it is");
                continue;
            }
            ::DeleteFile(unique);
            QVXUtl::SplitPath(unique, nullptr, &name);
        } else {
            QVXUtl::SplitPath(source, nullptr, &name);
        }
        const CString target = CombineFolderAndName(folder, name);
        // Without this test, a retry would copy a file onto itself and then delete it as the
        // source, losing the recording.
        if (!target.IsEmpty() && SameFile(source, target))
            continue;   // moved by an earlier try
        if (target.IsEmpty() || !QVXUtl::ShellCopyFiles(source, target, progress)) {
            if (thumbnail) {
                // The list shows no picture then; the entry keeps naming its source.
                LOG4CXX_WARN(PostRecorderSubmitLog(), "MoveFilesToPortable(): the thumbnail " << entry.path << " was not copied");
                continue;
            }
            LOG4CXX_WARN(PostRecorderSubmitLog(), "MoveFilesToPortable(): " << entry.path << " was not copied");
            return false;
        }
        // A source that cannot be deleted does not fail the move, as the copy is already on the
        // drive. It only keeps the folder from being removed below.
        if (!::DeleteFile(source) && !thumbnail)
            keepFolder = true;
        entry.path = Win32::ToUtf8(target);
        presentation.SetFile(i, entry);
        // A move broken off later leaves a manifest that names every file
        // where it is.
        if (!presentation.Save())
            LOG4CXX_WARN(PostRecorderSubmitLog(), "MoveFilesToPortable(): the manifest was not written");
        if (thumbnail)
            thumbnailFolder = QVXUtl::GetFolderOfPath(source);
    }
    // RemoveDirectory takes away empty folders only, so a folder with other files in it stays.
    if (!keepFolder && !thumbnailFolder.IsEmpty())
        ::RemoveDirectory(thumbnailFolder);
    return true;
}

// A test recording is deleted without a question. Otherwise the presenter must confirm, and then
// the files, the manifest's contents and the recovery sets go, in that order.
void PostRecorderView::Discard()
{
    PausePlayback(true);
    StopPlayTimer();
    if (!mainFrame)
        return;
    if (isTestRecording) {
        ReleaseTimeline();
        if (CPresentation* test = mainFrame->GetTestPresentation())
            test->DeleteFiles();
        FinishPage();
        return;
    }
    if (MessageBox(LoadPostRecorderString(IDS_POST_DELETE_TEXT), LoadPostRecorderString(IDS_POST_DELETE_CAPTION),
                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // In the portable edition the thumbnail joins the presentation's file list only during Submit,
    // so DeleteFiles may not know it and it is deleted by its own path.
    if (portable && recordEngine) {
        const CString thumbnail = recordEngine->GetThumbnailPath();
        if (!thumbnail.IsEmpty())
            ::DeleteFile(thumbnail);
    }
    mainFrame->SetEditingSavedPresentation(false);
    ReleaseTimeline();
    if (CPresentation* presentation = mainFrame->GetCurrentPresentation()) {
        // The paths are copied before DeleteFiles runs, because the recovery sets are matched by
        // them afterwards.
        const std::vector<CString> screenFiles = ScreenFiles(*presentation);
        presentation->DeleteFiles();
        presentation->Save();
        // Only this recording's sets leave the recovery list.
        if (!screenFiles.empty()) {
            CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl,
                                             GetRecorderFilesDirectory());
            checker.DeleteRecordingSets(screenFiles);
        }
    }
    TrackUsage(L"Recording discarded");
    FinishPage();
}

// Chooses how to leave: back to the start page, back to it with the frame hidden, or closing the
// recorder. The choice depends on whether the program serves COM clients, a window user or both.
void PostRecorderView::FinishPage()
{
    // A local copy, because the frame is still needed once ShowPage has destroyed this object and
    // its members.
    IMainFrame* frame = mainFrame;
    if (!frame)
        return;
    if (!isTestRecording)
        frame->ResetProfileSelection();
    ReleaseTimeline();
    IVorlaneRecorderApp* app = RecorderApp();
    const bool asCom = app && app->IsStillRunningAsCom();
    // Without the application interface this is true and the COM flag false, so the start page is
    // shown as in a normal window session.
    const bool asGui = !app || app->IsStillRunningAsGui();
    // Showing the start page destroys this page: nothing of it is used after.
    if (asCom) {
        // With COM clients but no window user, the frame is hidden before the page changes, so the
        // start page does not flash up.
        if (!asGui)
            frame->ShowFrameWindow(SW_HIDE);
        frame->ShowPage(kStartPage, false, false);
        if (app)
            app->FireRecorderStatusChanged();
        return;
    }
    if (!asGui) {
        // Neither a COM client nor a window user is left, so the program closes instead of showing
        // a page.
        frame->CloseRecorder();
        return;
    }
    frame->ShowPage(kStartPage, false, false);
    // Sent after the page change, so listeners that ask for the state find the start page. It uses
    // only the local pointer, since the page is gone.
    if (app)
        app->FireRecorderStatusChanged();
}
