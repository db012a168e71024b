/*
 * Lets pages and dialogs drive the recorder through an abstract class, without depending on the
 * class that implements it. Apart from the destructor, the functions are pure virtual, so an
 * implementer must override them before it can be instantiated. Simple answers come back as return
 * values, some results go through pointers, and shared strings and caches are handed out as
 * references.
 */
#pragma once
// What the recorder's main frame offers its pages, the sign-in and the
// upload dialogs; operations in their fixed order.

#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

// Forward declarations are enough because the types appear here only behind pointers and
// references. Code that uses their members must include the full definitions itself.
class CWnd;
class CPresentation;
class IUploaderCommunicator;
class IUploaderCommunicatorThread;
struct CProfileCacheData;
struct FolderCacheData;

class IMainFrame {
public:
    // Virtual, so deleting an implementer through an IMainFrame pointer runs its own destructor.
    virtual ~IMainFrame() = default;
    // BOOL is an int, not a bool; an override must repeat the exact return type or it will not
    // compile.
    virtual BOOL EnableHotkeys(BOOL enable, BOOL showErrors) = 0;
    virtual bool IsTestRecording() = 0;
    virtual bool IsGuestPresenter() = 0;
    // A non-const reference: assigning through it changes the referenced string itself, so take a
    // copy when a stable value is needed.
    virtual CString& GetSelectedAudioDevice() = 0;
    virtual CString& GetSelectedCameraName() = 0;
    virtual void GetUserSystemAudio(bool* enabled) = 0;
    virtual BOOL StopRecording() = 0;
    virtual void GrantUploaderAccessToFiles() = 0;
    virtual void CancelRecording() = 0;
    virtual BOOL TogglePauseResume() = 0;
    virtual bool IsSignedIn() = 0;
    virtual void ResetProfileSelection() = 0;
    // Also a live reference, as is the profile cache below; changes to the array are seen by other
    // holders of it, and adding elements can invalidate pointers to existing ones.
    virtual CArray<FolderCacheData>& GetFolderCache() = 0;
    virtual CArray<CProfileCacheData>& GetProfileCache() = 0;
    virtual void ShowLoginDialog(CWnd* parent) = 0;
    virtual CString& GetSelectedProfileName() = 0;
    virtual bool StartRecording(bool test, const CString& profileName, bool startedByAutomation) = 0;
    virtual void CloseRecorder() = 0;
    virtual BOOL ShowFrameWindow(int showCommand) = 0;
    virtual void ShowPage(int page, bool duringCreation, bool reopened) = 0;
    virtual bool CheckClientVersion() = 0;
    virtual void SelectProfile(const CString& name) = 0;
    virtual void SetEditingSavedPresentation(bool editing) = 0;
    virtual bool IsPausedForDiskSpace() = 0;
    virtual int GetRecordingSpaceUsed() = 0;
    virtual int GetRecordingSpaceFree() = 0;
    virtual int GetSelectedAudioDeviceIndex() = 0;
    virtual void SelectAudioDeviceByIndex(int index) = 0;
    virtual bool ShowMonitorSelector(bool showSelectionBox) = 0;
    virtual CPresentation* GetCurrentPresentation() = 0;
    virtual CPresentation* GetTestPresentation() = 0;
    virtual IUploaderCommunicator* GetUploaderCommunicator() = 0;
    virtual IUploaderCommunicatorThread* GetUploadCommunicatorThread() = 0;
    virtual bool SubmitPresentation(CPresentation* presentation) = 0;
    virtual bool ChooseUploadProfile(int* profileId, bool forceSignIn, bool needVideo, bool needImages) = 0;
    virtual void SetPresentationTitle(CString title) = 0;
    virtual void SetPresentationDescription(CString description) = 0;
    virtual void Logout(CWnd* parent) = 0;
    virtual void ShowEndpointUrlDialog() = 0;
    virtual void ShowPortableUploadDialog() = 0;
    virtual bool IsBrowserLoginEnabled() = 0;
    virtual int GetSelectedFolderIndex() = 0;
    virtual void SelectFolder(int index) = 0;
    virtual int GetCaptioningOption() = 0;
    virtual void SetCaptioningOption(int option) = 0;
};
