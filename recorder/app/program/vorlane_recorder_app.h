#pragma once
// The recorder's one application object, which is also its automation
// object: the framework's application, the frame's IVorlaneRecorderApp, the
// dual IOvantaRecorder and the container of the _IRecorderEvents connection
// point. Every automation client gets this object; Release never deletes it.
//
// Start-up and shut-down are in vorlane_recorder_app_startup.cpp, the
// automation methods in recorder_automation.cpp, the class object and the
// registry entries in recorder_registration.cpp.

#include "recorder/app/automation/ovanta_recorder_automation.h"
#include "recorder/app/program/recorder_class_factory.h"
#include "recorder/app/shared/vorlane_recorder_app_interface.h"
#include "foundation/presentation/presentation.h"
#include "foundation/util/named_mutex.h"

#include "platform/com/connection_points.h"
#include "platform/com/type_info_dispatch.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/messages.h"

#include <atomic>
#include <memory>

class IAutomationFrame;
class IMainFrame;
class IRecordEngine;
class IUploaderCommunicator;

// The single-instance mutex's name.
inline constexpr const wchar_t* kRecorderMutexName = L"Vorlane Recorder 8A66C332-1EBA-490b-8661-B3A4246DCBE2";

class VorlaneRecorderApp : public CWinApp,
                           public IVorlaneRecorderApp,
                           public Com::TypeInfoDispatch<IOvantaRecorder>,
                           public IConnectionPointContainer {
public:
    // The program's object: a real recording engine and uploader communicator.
    VorlaneRecorderApp();
    // Over a given engine and communicator, which the caller keeps (tests).
    VorlaneRecorderApp(IRecordEngine* engine, IUploaderCommunicator* communicator);
    ~VorlaneRecorderApp() override;
    VorlaneRecorderApp(const VorlaneRecorderApp&) = delete;
    VorlaneRecorderApp& operator=(const VorlaneRecorderApp&) = delete;

    // --- start-up and shut-down --------------------------------------------
    BOOL InitApplication() override;
    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL ActivateOtherInstance(bool startedForAutomation);
    void InstallQVX2Codec();
    void SetLogFileEnvironment();
    void SetBrowserEmulation();
    void ClearBrowserEmulation();
    void WriteCaptureSwitchDefaults();
    // Makes every page of the module's file mappings a private copy: one
    // word of each page read and written back, a page that is not writable
    // made so for the moment.
    static void PrefaultModule(HMODULE module);
    bool CodecInstalled() const { return m_codecInstalled; }

    // --- IVorlaneRecorderApp -----------------------------------------------
    HRESULT FireRecorderStatusChanged() override;
    void SetStillRunningAsGui(BOOL running) override { m_stillRunningAsGui = running; }
    BOOL IsStillRunningAsGui() override { return m_stillRunningAsGui; }
    BOOL IsStillRunningAsCom() override { return m_stillRunningAsCom; }

    // --- IUnknown ----------------------------------------------------------
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // The last release closes the recorder through the frame unless a user
    // holds it or a recording or its review is on; never deletes.
    ULONG STDMETHODCALLTYPE Release() override;
    BOOL PreTranslateMessage(MSG* msg) override;

    // --- IDispatch (over the type information) ------------------------------
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
    // The registered OvantaRecorderLib's IOvantaRecorder; S_OK when held already.
    HRESULT LoadTypeLib();

    // --- IOvantaRecorder ---------------------------------------------------
    HRESULT STDMETHODCALLTYPE GetRecorderState(OvantaRecorderState* pState) override;
    HRESULT STDMETHODCALLTYPE StartRecording(BSTR strProfile) override;
    HRESULT STDMETHODCALLTYPE StopRecording() override;
    HRESULT STDMETHODCALLTYPE PauseRecording() override;
    HRESULT STDMETHODCALLTYPE ResumeRecording() override;
    HRESULT STDMETHODCALLTYPE GetLoggedInUser(BSTR* pstrUserId) override;
    HRESULT STDMETHODCALLTYPE Login(LONG hParentWnd) override;
    HRESULT STDMETHODCALLTYPE Logout(LONG hParentWnd) override;
    HRESULT STDMETHODCALLTYPE GetUserProfiles(VARIANT* aProfiles) override;
    HRESULT STDMETHODCALLTYPE GetHotkey(OvantaRecorderHotkey key, LONG* pbCtrl, LONG* pbShift, LONG* pbAlt,
                                        LONG* pVk) override;
    HRESULT STDMETHODCALLTYPE RegisterHotkey(OvantaRecorderHotkey key, LONG bCtrl, LONG bShift, LONG bAlt,
                                             LONG vk) override;
    HRESULT STDMETHODCALLTYPE GetAudioDevices(VARIANT* aProfiles) override;
    HRESULT STDMETHODCALLTYPE GetSelectedAudioDevice(BSTR* pstrSelectedAudioDevice) override;
    HRESULT STDMETHODCALLTYPE SelectAudioDevice(BSTR strAudioDevice) override;
    HRESULT STDMETHODCALLTYPE GetAutomaticGainControlEnabled(LONG* bEnabled) override;
    HRESULT STDMETHODCALLTYPE SetAutomaticGainControlEnabled(LONG bEnabled) override;
    HRESULT STDMETHODCALLTYPE GetAutomaticGainControlFeatureAvailable(LONG* bAvailable) override;
    HRESULT STDMETHODCALLTYPE SelectMonitor(LONG nDisplay) override;
    HRESULT STDMETHODCALLTYPE CheckOutOfDate(LONG hParentWnd) override;
    HRESULT STDMETHODCALLTYPE SetSystemAudioEnabled(LONG bEnabled) override;
    HRESULT STDMETHODCALLTYPE GetSystemAudioEnabled(LONG* bEnabled) override;
    HRESULT STDMETHODCALLTYPE IsSystemAudioSupported(LONG* bSupported) override;

    // --- IConnectionPointContainer -------------------------------------------
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // --- registration (recorder_registration.cpp) -----------------------------
    BOOL RegisterRecorderClassObject();
    // FALSE, with an error line, when a write failed.
    BOOL RegisterRecorderServer();
    BOOL UnregisterRecorderServer();
    static BOOL WriteRegistryString(HKEY root, LPCWSTR key, LPCWSTR subkey, LPCWSTR valueName, LPCWSTR value);
    static LONG DeleteRegistryKeyTree(HKEY root, LPCWSTR key);

    // The automation reference count.
    LONG AutomationReferences() const { return m_references; }
    IRecordEngine* GetRecordEngine() const { return m_engine; }
    IUploaderCommunicator* GetUploaderCommunicator() const { return m_communicator; }
    CPresentation& GetCurrentPresentation() { return m_currentPresentation; }
    CPresentation& GetTestPresentation() { return m_testPresentation; }

protected:
    // The framework's About command (57664): the About box over the frame.
    void OnAppAbout();
    DECLARE_MESSAGE_MAP()

private:
    struct Frame {
        CWnd* window = nullptr;
        IMainFrame* main = nullptr;
        IAutomationFrame* automation = nullptr;
        explicit operator bool() const { return window && main && automation; }
    };
    // The main window as the frame; empty while there is none.
    Frame GetFrame();
    // On the user-interface thread, after the last release.
    void CloseAfterLastRelease();
    // The thread message that brings the last release there.
    static constexpr UINT kCloseAfterLastRelease = WM_APP + 0x3A1;
    // The hParentWnd of a client as a window of ours when it names a live
    // one, else the frame.
    CWnd* ClientParent(LONG hParentWnd, CWnd* frame);

    // In the constructor's order.
    QVXUtl::CNamedMutex m_mutex;
    bool m_otherInstanceAtStart;
    CRecorderClassFactory m_classFactory;
    DWORD m_classObjectCookie = 0;
    CPresentation m_currentPresentation;
    CPresentation m_testPresentation;
    std::unique_ptr<IRecordEngine> m_ownEngine;
    IRecordEngine* m_engine;
    std::atomic<LONG> m_references{0};
    std::atomic<BOOL> m_stillRunningAsCom{FALSE};
    std::atomic<BOOL> m_stillRunningAsGui{FALSE};
    std::unique_ptr<Com::ConnectionPoint> m_connectionPoint;
    // Shared with the frame's connection monitor, whose thread may still be
    // in a call of it when the application lets go at exit.
    std::shared_ptr<IUploaderCommunicator> m_ownCommunicator;
    IUploaderCommunicator* m_communicator;
    bool m_codecInstalled = false;

    std::atomic<bool> m_appLocked{false}; // the first AddRef's application lock
    bool m_comInitialised = false; // this thread's COM, once
    bool m_startedForAutomation = false;
    int m_exitCode = 0;            // non-zero when a registration switch failed
    CString m_lastStateReason;
};
