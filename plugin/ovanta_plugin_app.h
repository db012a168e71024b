#pragma once
// The plug-in's application object: the editor's interface, the controller
// of the production and the editor's main window, and the work behind the
// exports.

#include "plugin/controller.h"

#include "platform/outside/editorhost/plugin_host.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/wnd.h"
#include "platform/win32/collections.h"

#include <memory>

// The name the plug-in reports to the editor.
inline constexpr wchar_t kPluginDisplayName[] = L"Yarbek Plugin";

class CYarbekPluginApp : public CWinApp {
public:
    CYarbekPluginApp();
    ~CYarbekPluginApp() override;

    BOOL InitInstance() override;
    // After rendering: reads the produced files, runs the results dialog
    // (which hands them to the uploader), then stops and joins the call
    // thread and ends the phase. TRUE.
    int Run() override;

    // Creates the controller, takes the registry key less a leading
    // "Software\" (any case) and asks the host for IPluginHost.
    void Initialize(IUnknown* host, const wchar_t* registryKey);
    void SetMainWndHandle(HWND hostWindow);
    // Sign-in and profile before rendering; TRUE when the user submitted.
    BOOL PreProductionWork();
    void PluginCleanup();
    // The signed-in user's e-mail address; empty without a controller.
    CString GetUserEmail() const;

    // Copies text into buffer, cut to bufferChars - 1 characters and ended
    // by a zero; nothing for a null buffer or a count below 1.
    static void CopyText(const CString& text, wchar_t* buffer, int bufferChars);
    // The registry key less its first nine characters when they are
    // "Software\" in any case; null reads as empty.
    static CString ApplicationRegistryKey(const wchar_t* registryKey);

    // The host's texts through its two-call length protocol; a failed call,
    // a negative length or one over 16 Mi characters gives an empty text.
    CString ReadProductionInfo();
    CString ReadMetaDataList();
    CString ReadMetaDataValue(const CString& type);

    IPluginHost* Host() const { return m_host; }
    Controller* GetController() const { return m_controller.get(); }
    // The produced files the last Run found, in the editor's order.
    const CStringArray& ProducedFiles() const { return m_producedFiles; }

private:
    IPluginHost* m_host = nullptr; // never released: the editor outlives the plug-in
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<CWnd> m_hostWindow;
    CStringArray m_producedFiles;
    CString m_registryKey;
};
