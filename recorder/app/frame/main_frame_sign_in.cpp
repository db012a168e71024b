// The presenter's sign-in state: the sign-in and sign-out, the profile and
// folder selection, the choice of an upload profile, the hand-off of a
// presentation and the uploader's access to its files.
#include "recorder/app/frame/main_frame.h"

#include "recorder/app/dialogs/message_boxes.h"
#include "recorder/app/dialogs/portable_choose_profile_dlg.h"
#include "recorder/app/pages/page_fields_helper.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/portable_upload_dlg.h"
#include "recorder/upload/presentation_submission.h"
#include "recorder/upload/sign_in.h"
#include "recorder/upload/sign_in_notices.h"
#include "recorder/upload/upload_strings.h"
#include "recording/audio/audio_controller.h"
#include "foundation/presentation/presentation.h"
#include "foundation/settings/connection_status.h"
#include "foundation/settings/display_information.h"
#include "foundation/settings/profile_cache.h"
#include "foundation/settings/user_info.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/resources.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Carries a presenter from the sign-in dialog to the upload queue. ShowLoginDialog obtains a
// login, records it in the profile cache file and passes it to ApplySignedInPresenter, which
// stores it in the record engine and loads the presenter's profiles and folders.
// SubmitPresentation later reads the engine's copy back to say on whose behalf to upload, and
// Logout blanks it. The frame's profileCache is shared by the pages, the profile chooser and the
// refresh handler, so a refresh arriving while the chooser is open is put off until it closes.
log4cxx::LoggerPtr MainFrameSignInLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMainFrame");
    return logger;
}

#define IDS_NO_PROFILE_ASSIGNED 20154
#define IDS_ONLY_VIDEOS_PERMITTED 26292
#define IDS_PROFILE_NOT_FOR_IMAGES 26293
#define IDS_PROFILE_NOT_FOR_VIDEOS 26294
#define IDS_ONLY_IMAGES_PERMITTED 26295

// The two product names and "permission" are followed by no-break spaces
// where the texts say so.
void RegisterSignInStrings()
{
    static std::once_flag once;
    // Callers on several threads may arrive together; call_once registers the tables once and
    // makes the others wait until they are complete.
    std::call_once(once, [] {
        RegisterUploadStrings();
        Win32::RegisterStringTable(nullptr, {
            {IDS_NO_PROFILE_ASSIGNED,
             L"To upload media, your account must first be assigned a profile. Contact your Vorlane Ovanta "
             L"administrator for more information."},
            {IDS_ONLY_VIDEOS_PERMITTED,
             L"Vorlane Ovanta cannot upload images because your administrator has only given you permission\u00A0to "
             L"upload videos. If you believe you have received this message in error, contact your Vorlane "
             L"Ovanta\u00A0administrator."},
            {IDS_PROFILE_NOT_FOR_IMAGES,
             L"This profile is not configured for image uploads. Please select a different profile or contact your "
             L"Vorlane Ovanta administrator for more information."},
            {IDS_PROFILE_NOT_FOR_VIDEOS,
             L"This profile is not configured for video uploads. Please select a different profile or contact your "
             L"Vorlane Ovanta administrator for more information."},
            {IDS_ONLY_IMAGES_PERMITTED,
             L"Vorlane Ovanta cannot upload videos because your administrator has only given you permission\u00A0to "
             L"upload images. If you believe you have received this message in error, contact your Vorlane "
             L"Ovanta\u00A0administrator."},
        });
    });
}

// Registers the tables before loading, so a caller needs no set-up of its own. An id that cannot
// be loaded gives an empty string.
CString SignInString(UINT id)
{
    RegisterSignInStrings();
    CString text;
    text.LoadString(id);
    return text;
}

void FireStatusChanged()
{
    // With no application object, or one that lacks this interface, the cast gives null and nobody
    // is notified.
    if (auto* app = dynamic_cast<IVorlaneRecorderApp*>(AfxGetApp()))
        app->FireRecorderStatusChanged();
}

// The page whose fields show the presenter and the profiles now; none on the
// recording page, for a test recording or before the page has its window.
RecorderPageViewBase* SignInPage(CMainFrame& frame)
{
    if (frame.isTestRecording)
        return nullptr;
    RecorderPageViewBase* page = frame.currentPage == kStartPage           ? frame.startPage
                                 : frame.currentPage == kPostRecordingPage ? frame.postRecordingPage
                                                                           : nullptr;
    return page && page->m_hWnd ? page : nullptr;
}

// Does nothing when SignInPage finds no usable page, so callers need not check which page is
// showing.
void RefreshSignInArea(CMainFrame& frame)
{
    if (RecorderPageViewBase* page = SignInPage(frame))
        PageFieldsHelper(page, &frame).RefreshFields();
}

// A private copy of the browser sign-in settings, to be used after the lock has been released.
struct LoginType {
    bool enabled = false;
    CString loginPage;
    CString landingPage;
};

LoginType CopyLoginType(CMainFrame& frame)
{
    LoginType copy;
    // All three values are copied under one lock so that they belong together; a page address from
    // one update is never paired with the flag from another. The lock is released before any
    // dialog opens, since a dialog could hold it for minutes.
    EnterCriticalSection(&frame.loginTypeLock);
    copy.enabled = frame.browserLoginEnabled;
    copy.loginPage = frame.loginPageUrl;
    copy.landingPage = frame.landingPageUrl;
    LeaveCriticalSection(&frame.loginTypeLock);
    return copy;
}

// The engine keeps a hash, never a typed password.
CString PasswordHashOf(const CCachedLogin& login)
{
    // A password that was not typed is already the stored hash, or empty after a browser sign-in.
    // Hashing it again would give a value that matches nothing.
    if (!login.passwordTyped)
        return login.password;
    // An empty typed password stays empty instead of becoming a hash that looks like a real
    // credential.
    if (login.password.IsEmpty())
        return CString();
    // The hash takes in the user name, so the name is lowered first: "USER1" and "user1" with the
    // same password give the same hash.
    CString lowerName = login.userName;
    lowerName.MakeLower();
    return MakePasswordHash(lowerName, login.password);
}

// The profile cache file remembers who signed in. Only a typed password is
// hashed into the presenter's entry; a remembered login's password is the
// stored hash and a browser sign-in has none, so both keep the stored hash.
// A guest gets no presenter entry, only the active user.
void RememberSignedInPresenter(const CCachedLogin& login)
{
    CProfileCache cache;
    if (!login.isGuest)
        cache.SavePresenter(login.userName, login.fullName, login.email, login.passwordTyped ? login.password : CString(),
                            login.authCode);
    const CString activeName = login.isGuest ? login.fullName : login.userName;
    // The remember-me choice is read and written back unchanged; signing in does not alter it.
    cache.SetActiveUser(activeName, login.isGuest, login.email, cache.GetRememberMe());
}

// Compares entry by entry in order, so the same profiles in a different order count as a change.
bool SameProfiles(const CArray<CProfileCacheData>& a, const CArray<CProfileCacheData>& b)
{
    if (a.GetSize() != b.GetSize())
        return false;
    for (INT_PTR i = 0; i < a.GetSize(); ++i)
        if (a[i].title != b[i].title || a[i].id != b[i].id || a[i].supportsImageUploads != b[i].supportsImageUploads ||
            a[i].supportsVideoUploads != b[i].supportsVideoUploads)
            return false;
    return true;
}

void SaveCurrentPresentation(CPresentation* presentation, const char* function)
{
    // A presentation without a manifest path has no file to write to and is skipped. A failed save
    // is only logged: the new choice stays in memory and the caller carries on.
    if (presentation && !presentation->manifestPath.empty() && !presentation->Save())
        LOG4CXX_WARN(MainFrameSignInLog(), function << "(): the presentation could not be saved to " << presentation->manifestPath);
}

} // namespace

void CMainFrame::GrantUploaderAccessToFiles()
{
    // A test recording is left out, as is the time before there is a presentation.
    if (isTestRecording || !currentPresentation)
        return;
    for (const PresentationFile& file : currentPresentation->files) {
        if (file.path.empty())
            continue;
        // A failure is logged and the loop goes on, so one inaccessible file does not keep the
        // uploader from the rest.
        if (!GrantUploader(Win32::FromUtf8(file.path)))
            LOG4CXX_ERROR(MainFrameSignInLog(), "GrantUploaderAccessToFiles(): the uploader could not be given access to "
                                        << file.path);
    }
}

// A guest counts as signed in through the flag alone, without a session. Signing out therefore has
// to clear both; clearing the session only would leave a guest signed in.
bool CMainFrame::IsSignedIn() { return uploaderCommunicator->HasSession() || isGuestPresenter; }

// Puts the selection back to "nothing chosen", with -1 as the id. With several entries the name is
// left empty so that the presenter has to pick one; otherwise it becomes the "decide later" text.
// ApplySignedInPresenter does not call this for exactly one entry, so from there the second case
// means an empty cache.
void CMainFrame::ResetProfileSelection()
{
    selectedProfileId = -1;
    if (profileCache.GetSize() > 1)
        selectedProfileName.Empty();
    else
        selectedProfileName = SignInString(IDS_UPLOAD_AND_DECIDE_LATER);
    selectedFolderIndex = 0;
    captioningOption = 0;
}

void CMainFrame::ShowLoginDialog(CWnd* parent)
{
    // The sign-in button toggles.
    if (IsSignedIn()) {
        Logout(parent);
        return;
    }
    uploadCommunicatorThread.QueueRefreshEndpoints();
    EnableHotkeys(FALSE, TRUE);
    // Copied before the dialog opens, so a change of the login settings while it is up does not
    // affect this sign-in.
    const LoginType loginType = CopyLoginType(*this);
    CCachedLogin login;
    if (SignInUser(*this, parent, portableTeamMatches, login, loginType.enabled, loginType.loginPage,
                   loginType.landingPage)) {
        LOG4CXX_DEBUG(MainFrameSignInLog(), "ShowLoginDialog(): signed in "
                                    << (login.isGuest ? "the guest " : "the presenter ")
                                    << Win32::ToUtf8(login.isGuest ? login.fullName : login.userName));
        // The active user is written to the cache before ApplySignedInPresenter asks for the
        // cached profiles. Logout keeps the same order when it clears the user.
        RememberSignedInPresenter(login);
        ApplySignedInPresenter(login);
    }
    // Runs after a cancelled sign-in too.
    RefreshFrameUi();
}

// Makes the given login the current presenter in the engine and the frame. It serves both a
// sign-in from the dialog and a login that comes back from the browser sign-out, and leaves
// writing the cache file to the caller.
void CMainFrame::ApplySignedInPresenter(CCachedLogin& login)
{
    RecordingPresentationInfo info;
    info.authCode = login.authCode;
    info.userName = login.userName;
    info.fullName = login.fullName;
    info.email = login.email;
    info.passwordHash = PasswordHashOf(login);
    info.guest = login.isGuest ? 1 : 0;
    recordEngine->SetPresentationInfo(info);
    // Has to be set before IsSignedIn is asked below, because the answer depends on this flag.
    isGuestPresenter = login.isGuest;
    if (audioController)
        SelectAudioDeviceByIndex(audioController->FindAudioDeviceIndex(login.userName));
    // Only a presenter with a session gets a personal system audio choice back; a guest gets the
    // default.
    if (IsSignedIn() && !isGuestPresenter)
        RestoreUserSystemAudio();
    else
        ApplySystemAudio(defaultSystemAudio, L"");
    uploaderCommunicator->GetCachedUserProfilesRecordSettings(profileCache, folderCache);
    // With exactly one entry the current selection, folder index and captioning option stay as
    // they are.
    if (profileCache.GetSize() != 1)
        ResetProfileSelection();
    RefreshSignInArea(*this);
    FireStatusChanged();
}

void CMainFrame::Logout(CWnd* parent)
{
    // 1.-2. The session and the engine's presenter.
    uploaderCommunicator->ClearSession();
    // Starting from the engine's current info blanks just the presenter's fields; anything else
    // the structure carries goes back as it was.
    RecordingPresentationInfo info = recordEngine->GetPresentationInfo();
    info.authCode.Empty();
    info.userName.Empty();
    info.fullName.Empty();
    info.email.Empty();
    info.passwordHash.Empty();
    info.guest = 0;
    recordEngine->SetPresentationInfo(info);
    // 3. The engine's user is nobody now: the choice without a user.
    ApplySystemAudio(defaultSystemAudio, nullptr);
    // 4.
    isGuestPresenter = false;
    // The active user must be gone before the profiles are read again in the next step, which is
    // meant to find those of nobody.
    CProfileCache().ClearActiveUser();
    // 5. The profiles of nobody; an empty list (a damaged cache) selects none.
    profileCache.RemoveAll();
    uploaderCommunicator->GetCachedUserProfilesRecordSettings(profileCache, folderCache);
    if (profileCache.GetSize() > 0) {
        selectedProfileName = profileCache[0].title;
        selectedProfileId = profileCache[0].id;
    } else {
        LOG4CXX_WARN(MainFrameSignInLog(), "Logout(): the profile cache holds no entry; no profile is selected");
        selectedProfileName.Empty();
        selectedProfileId = -1;
    }
    selectedFolderIndex = 0;
    captioningOption = 0;
    if (currentPresentation) {
        currentPresentation->profileId = selectedProfileId;
        currentPresentation->folderHash.Empty();
        // This is captioning option 0 in the presentation's numbering, which is one higher; see
        // SetCaptioningOption.
        currentPresentation->transcriptionOption = 1;
    }
    // 6.
    CUserInfo::SetCameraPath(L"");
    CUserInfo::SetPreferredDesktop(-1);
    // Reads the path that was just emptied, so it has to follow the reset above.
    SelectCamera(CUserInfo::GetCameraPath());
    // 7.
    if (currentPage == kStartPage && startPage && startPage->m_hWnd) {
        PageFieldsHelper(startPage, this).RefreshFields();
        std::unique_ptr<IDisplayInformation> displays = CreateDisplayInformation();
        if (HasMultipleMonitors(displays.get())) {
            if (auto* start = dynamic_cast<IStartPage*>(startPage))
                start->ShowSelectedDisplay();
            startPage->Invalidate();
        }
    } else if (currentPage == kPostRecordingPage && !isTestRecording && postRecordingPage &&
               postRecordingPage->m_hWnd) {
        PageFieldsHelper(postRecordingPage, this).RefreshFields();
    }
    // 8.
    FireStatusChanged();
    RefreshFrameUi();
    // 9. The server's own session ends in the browser.
    const LoginType loginType = CopyLoginType(*this);
    CCachedLogin login;
    // The browser can come back with a login, which is then applied like a fresh sign-in. Logout
    // may therefore end with somebody signed in, and callers should ask IsSignedIn again instead
    // of assuming nobody is.
    if (BrowserLogout(*uploaderCommunicator, parent, login, loginType.enabled, loginType.loginPage)) {
        ApplySignedInPresenter(login);
        RefreshFrameUi();
    }
}

// Looks the name up by title, and the first match wins. An unknown name clears the selection, and
// the resulting -1 is still passed to the engine and the presentation, so neither keeps the former
// profile.
void CMainFrame::SelectProfile(const CString& name)
{
    selectedProfileId = -1;
    selectedProfileName.Empty();
    for (INT_PTR i = 0; i < profileCache.GetSize(); ++i)
        if (profileCache[i].title == name) {
            selectedProfileName = name;
            selectedProfileId = profileCache[i].id;
            break;
        }
    recordEngine->SetProfileId(selectedProfileId);
    if (currentPresentation) {
        currentPresentation->profileId = selectedProfileId;
        SaveCurrentPresentation(currentPresentation, "SelectProfile");
    }
}

void CMainFrame::SelectFolder(int index)
{
    // Stays empty for an index outside the folder cache: the presentation then has no folder,
    // while selectedFolderIndex keeps its former value.
    CString folderId;
    if (index >= 0 && index < folderCache.GetSize()) {
        selectedFolderIndex = index;
        folderId = folderCache[index].hash;
    }
    if (currentPresentation) {
        currentPresentation->folderHash = folderId;
        SaveCurrentPresentation(currentPresentation, "SelectFolder");
    }
}

void CMainFrame::SetCaptioningOption(int option)
{
    if (option != 0 && option != 1)
        return;
    captioningOption = option;
    if (currentPresentation) {
        // The frame counts from 0 and the presentation from 1, so option 0 is stored as 1 and
        // option 1 as 2. Other values were turned away above.
        currentPresentation->transcriptionOption = option + 1;
        SaveCurrentPresentation(currentPresentation, "SetCaptioningOption");
    }
}

// Hands a presentation over in the name of the presenter held by the engine. False means that it
// was not queued and still belongs to the caller, which must not discard it.
bool CMainFrame::SubmitPresentation(CPresentation* presentation)
{
    if (!presentation || !IsSignedIn())
        return false;
    const RecordingPresentationInfo info = recordEngine->GetPresentationInfo();
    CCachedLogin presenter;
    presenter.authCode = info.authCode;
    presenter.userName = info.userName;
    presenter.fullName = info.fullName;
    presenter.email = info.email;
    // The engine holds a hash, so this is the hash and not the typed password.
    presenter.password = info.passwordHash;
    presenter.isGuest = info.guest != 0;
    // Only a job in the queue counts as handed over: the callers delete or
    // forget what they handed over.
    const bool queued = uploaderCommunicator->SubmitPresentationAs(*presentation, presenter) == 0;
    if (!queued)
        LOG4CXX_ERROR(MainFrameSignInLog(), "SubmitPresentation(): the presentation " << Win32::ToUtf8(presentation->uniqueId)
                                                                          << " could not be queued");
    // The uploads are restarted even if this job was not queued; earlier jobs may still be
    // waiting.
    uploadCommunicatorThread.QueueRestartUploads();
    return queued;
}

// Brings the user to a profile that can take the wanted media, signing in on the way if needed.
// Only the return value says whether to go on: *profileId may already hold an id when a later
// check returns false. profileId may be null.
bool CMainFrame::ChooseUploadProfile(int* profileId, bool forceSignIn, bool needVideo, bool needImages)
{
    // 1.
    int state = kConnectionNoState;
    {
        CConnectionStatus& status = CConnectionStatus::Instance();
        // The inner block releases the lock before a message box can open; holding it during a
        // modal dialog would block whoever updates the status.
        CSingleLock lock(&status.GetLock(), TRUE);
        state = status.GetState();
    }
    if (state != kConnectionOnline) {
        CLoginNotAvailableDlg(IDS_UPLOAD_NEEDS_CONNECTION, this).DoModal();
        return false;
    }
    // 2. A forced sign-in asks afresh: the sign-in dialog would only sign a
    // presenter out.
    if (forceSignIn && IsSignedIn())
        Logout(this);
    // Also asked after the forced sign-out, since Logout can return with a new presenter signed
    // in, and ShowLoginDialog would then sign that one out.
    if (!IsSignedIn())
        ShowLoginDialog(this);
    if (!IsSignedIn())
        return false;
    int chosenId = -1;
    if (profileCache.GetSize() <= 1) {
        // 3.
        AfxMessageBox(SignInString(IDS_NO_PROFILE_ASSIGNED), MB_ICONEXCLAMATION);
        return false;
    }
    // One of the two entries is expected to be the placeholder with id -1, so there is nothing to
    // choose. With the ids -1 and 7, in either order, 7 is taken without asking.
    if (profileCache.GetSize() == 2) {
        // 4.
        const CProfileCacheData entry = profileCache[0].id != -1 ? profileCache[0] : profileCache[1];
        chosenId = entry.id;
        if (profileId)
            *profileId = chosenId;
        // Images are checked before videos, so a profile that supports neither gives the message
        // about images when both are needed.
        if (needImages && !entry.supportsImageUploads) {
            AfxMessageBox(SignInString(IDS_ONLY_VIDEOS_PERMITTED), MB_ICONEXCLAMATION);
            return false;
        }
        if (needVideo && !entry.supportsVideoUploads) {
            AfxMessageBox(SignInString(IDS_ONLY_IMAGES_PERMITTED), MB_ICONEXCLAMATION);
            return false;
        }
        return true;
    }
    // 5.
    CString chosenName;
    if (!RunProfileChooser(chosenName))
        return false;
    bool imagesAllowed = false;
    bool videosAllowed = false;
    bool found = false;
    // The name is looked up afresh because a postponed refresh may have replaced the cache as the
    // chooser closed. If the name is gone, both permissions stay false and any needed medium is
    // refused below.
    for (INT_PTR i = 0; i < profileCache.GetSize(); ++i)
        if (profileCache[i].title == chosenName) {
            found = true;
            chosenId = profileCache[i].id;
            imagesAllowed = profileCache[i].supportsImageUploads;
            videosAllowed = profileCache[i].supportsVideoUploads;
            break;
        }
    if (found && profileId)
        *profileId = chosenId;
    if (needImages && !imagesAllowed) {
        AfxMessageBox(SignInString(IDS_PROFILE_NOT_FOR_IMAGES), MB_ICONEXCLAMATION);
        return false;
    }
    if (needVideo && !videosAllowed) {
        AfxMessageBox(SignInString(IDS_PROFILE_NOT_FOR_VIDEOS), MB_ICONEXCLAMATION);
        return false;
    }
    // Reached only when neither images nor videos were required. The call then succeeds with -1,
    // meaning no particular profile.
    if (!found && profileId)
        *profileId = -1;
    return true;
}

bool CMainFrame::RunProfileChooser(CString& chosenName)
{
    // "Upload and Decide Later" is no choice here; it is out of the cache
    // while the chooser runs and goes back to its place afterwards.
    const CString decideLater = SignInString(IDS_UPLOAD_AND_DECIDE_LATER);
    INT_PTR takenIndex = -1;
    CProfileCacheData taken;
    for (INT_PTR i = 0; i < profileCache.GetSize(); ++i)
        if (profileCache[i].title == decideLater) {
            takenIndex = i;
            taken = profileCache[i];
            profileCache.RemoveAt(i);
            break;
        }
    // The dialog runs its own message loop, so a profile refresh can arrive while the cache lacks
    // an entry. The flag makes OnFinishedUpdatingProfiles wait; otherwise it could refill the
    // cache and the entry put back below would appear twice.
    profileChooserOpen = true;
    CPortableUploadChooseProfileDlg dialog(this);
    dialog.chosenProfileName.Empty();
    dialog.mainFrame = this;
    const bool chosen = dialog.DoModal() == IDOK;
    // Limited to the current size because CArray::InsertAt beyond the end would fill the gap with
    // default entries. An entry taken from index 0 returns to index 0.
    if (takenIndex >= 0)
        profileCache.InsertAt(std::min(takenIndex, profileCache.GetSize()), taken);
    // Cleared before the handler is called below, which would otherwise just mark the refresh as
    // pending again.
    profileChooserOpen = false;
    // A refresh that came while the chooser ran applies to the whole cache.
    if (profileRefreshPending) {
        profileRefreshPending = false;
        OnFinishedUpdatingProfiles(0, 0);
    }
    // After a cancel the caller's string is left untouched.
    if (chosen)
        chosenName = dialog.chosenProfileName;
    return chosen;
}

void CMainFrame::ShowEndpointUrlDialog()
{
    const CString lastEndpoint = uploaderCommunicator->GetLastEndpoint();
    CEndpointUrlDlg dialog(this);
    dialog.endpointUrl = lastEndpoint;
    dialog.ignoreSslErrors = uploaderCommunicator->ShouldIgnoreSslErrors() ? TRUE : FALSE;
    dialog.hasUploadingPresentations = uploaderCommunicator->HasUploadingPresentations();
    if (dialog.DoModal() != IDOK)
        return;
    // Applied even when the address stays the same, so the SSL choice can be changed on its own.
    uploaderCommunicator->SetIgnoreSslErrors(dialog.ignoreSslErrors != FALSE);
    CString address = dialog.endpointUrl;
    address.Trim();
    // Trimmed and compared without regard to case, so a stray space or different capitals do not
    // cost the user the sign-in and the pending uploads.
    if (address.CompareNoCase(lastEndpoint) == 0)
        return;
    LOG4CXX_INFO(MainFrameSignInLog(), "ShowEndpointUrlDialog(): the endpoint changes to " << Win32::ToUtf8(address));
    // The uploads are dropped and the presenter signed out while the old endpoint is still set,
    // since both belong to it. The new address is set after that, and the event is signalled last.
    uploaderCommunicator->DelUploadingAndProcessingPresentations();
    if (IsSignedIn())
        Logout(this);
    uploaderCommunicator->SetEndpoint(address, true);
    SetEvent(monitorRefreshEvent);
}

void CMainFrame::ShowPortableUploadDialog()
{
    // Deleting a null pointer does nothing, so this also covers the first call.
    delete portableUploadDialog;
    portableUploadDialog = new CPortableUploadDlg(this, uploaderCommunicator, portableTeamMatches, this);
    portableUploadDialog->DoModal();
    delete portableUploadDialog;
    // Reset so that the next call does not delete the same dialog twice.
    portableUploadDialog = nullptr;
}

// The communicator's callback, with the frame passed as an untyped pointer. The posted message is
// handled on the thread that owns the window, so profileCache is not touched from here. A failed
// update, or a frame without a window, is dropped.
void CMainFrame::OnProfilesUpdated(void* frame, bool ok)
{
    if (!ok || !frame)
        return;
    // On the communicator's thread: only a post.
    const HWND window = static_cast<CMainFrame*>(frame)->GetSafeHwnd();
    if (window)
        ::PostMessage(window, WM_FINISHED_UPDATING_PROFILES, 0, 0);
}

// Takes over refreshed profiles, but redraws only if the list really changed. The handler itself
// leaves the selected profile name and id alone.
LRESULT CMainFrame::OnFinishedUpdatingProfiles(WPARAM, LPARAM)
{
    if (profileChooserOpen) {
        profileRefreshPending = true;
        return 0;
    }
    // Read into a separate list so that the old one is still there to compare with.
    CArray<CProfileCacheData> fresh;
    uploaderCommunicator->GetCachedUserProfilesRecordSettings(fresh, folderCache);
    if (SameProfiles(fresh, profileCache))
        return 0;
    profileCache.Copy(fresh);
    RefreshSignInArea(*this);
    return 0;
}
