/*
 * Lets a dialog call its frame with no recorder behind it. The constructor stores the communicator
 * pointer and GetUploaderCommunicator returns it, while the other overrides answer with fixed
 * values or with references to members of the object. Nothing is computed or remembered between
 * calls, but a caller can change those members through the references it receives.
 */
#pragma once
// A main frame for tests of the sign-in and upload dialogs: it hands out the
// communicator it was given; every other operation does nothing.

#include "recorder/app/shared/main_frame_interface.h"
#include "recorder/upload/uploader_communicator_interface.h"

namespace RecorderUploadTest {

class TestMainFrame : public IMainFrame {
public:
    // The pointer is stored without taking ownership, so the communicator must outlive the frame.
    explicit TestMainFrame(IUploaderCommunicator* communicator) : m_communicator(communicator) {}

    IUploaderCommunicator* GetUploaderCommunicator() override { return m_communicator; }

    BOOL EnableHotkeys(BOOL, BOOL) override { return TRUE; }
    bool IsTestRecording() override { return false; }
    bool IsGuestPresenter() override { return false; }
    // The audio device, camera and profile names all refer to the one m_text, so text written
    // through any of them shows up in the other two.
    CString& GetSelectedAudioDevice() override { return m_text; }
    CString& GetSelectedCameraName() override { return m_text; }
    void GetUserSystemAudio(bool* enabled) override
    {
        // A null pointer is accepted; otherwise the caller's variable is set to false rather than
        // left as it was.
        if (enabled)
            *enabled = false;
    }
    BOOL StopRecording() override { return FALSE; }
    void GrantUploaderAccessToFiles() override {}
    void CancelRecording() override {}
    BOOL TogglePauseResume() override { return FALSE; }
    bool IsSignedIn() override { return false; }
    void ResetProfileSelection() override {}
    // Returns the member itself, so entries added through the reference are still there on the
    // next call.
    CArray<FolderCacheData>& GetFolderCache() override { return m_folders; }
    CArray<CProfileCacheData>& GetProfileCache() override { return m_profiles; }
    void ShowLoginDialog(CWnd*) override {}
    CString& GetSelectedProfileName() override { return m_text; }
    bool StartRecording(bool, const CString&, bool) override { return false; }
    void CloseRecorder() override {}
    BOOL ShowFrameWindow(int) override { return FALSE; }
    void ShowPage(int, bool, bool) override {}
    // Answers true, unlike the other bool queries here, so a caller that stops on a false answer
    // can carry on.
    bool CheckClientVersion() override { return true; }
    void SelectProfile(const CString&) override {}
    void SetEditingSavedPresentation(bool) override {}
    bool IsPausedForDiskSpace() override { return false; }
    int GetRecordingSpaceUsed() override { return 0; }
    int GetRecordingSpaceFree() override { return 0; }
    int GetSelectedAudioDeviceIndex() override { return 0; }
    void SelectAudioDeviceByIndex(int) override {}
    bool ShowMonitorSelector(bool) override { return false; }
    // Null here, as for the test presentation and the communicator thread, so callers must check
    // before they dereference.
    CPresentation* GetCurrentPresentation() override { return nullptr; }
    CPresentation* GetTestPresentation() override { return nullptr; }
    IUploaderCommunicatorThread* GetUploadCommunicatorThread() override { return nullptr; }
    bool SubmitPresentation(CPresentation*) override { return false; }
    // Returns false without writing through the int pointer; the caller's variable keeps its
    // value.
    bool ChooseUploadProfile(int*, bool, bool, bool) override { return false; }
    void SetPresentationTitle(CString) override {}
    void SetPresentationDescription(CString) override {}
    void Logout(CWnd*) override {}
    void ShowEndpointUrlDialog() override {}
    void ShowPortableUploadDialog() override {}
    bool IsBrowserLoginEnabled() override { return false; }
    int GetSelectedFolderIndex() override { return 0; }
    void SelectFolder(int) override {}
    int GetCaptioningOption() override { return 0; }
    void SetCaptioningOption(int) override {}

private:
    IUploaderCommunicator* m_communicator;
    CString m_text;
    CArray<FolderCacheData> m_folders;
    CArray<CProfileCacheData> m_profiles;
};

} // namespace RecorderUploadTest
