#pragma once
// The update installer's download: its temporary file name, the bind-status
// callback that drives the progress dialog, the download worker, and the
// check of the installer's signer.

#include "platform/wininet/url_download.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <atomic>

// Messages to the progress dialog: WM_APP+1 advances the bar by lParam
// percentage points, WM_APP+2 ends the dialog with wParam as its HRESULT.
inline constexpr UINT WM_DOWNLOAD_PROGRESS_STEP = 0x8001;
inline constexpr UINT WM_DOWNLOAD_DONE = 0x8002;

// The server redirected to its error page: the update is not available.
inline constexpr HRESULT UPDATE_E_NOT_AVAILABLE = static_cast<HRESULT>(0x80040200u);

// A name in the temporary folder for the file the URL names: the text after
// the URL's last '/' as base and extension, numbered "%s%03d" (1 to 999) past
// names that exist. TRUE when the final name was free: the file is then
// created, empty, exclusively, with mode 0600 and no link followed. FALSE
// without a temporary folder, without a '.' after the last '/', or when the
// name is not a plain file name (empty base, "\\", "..", control
// characters); path is still handed out when only the numbering ran out.
BOOL MakeUniqueTempFileName(const CString& url, CString& path);

// Bind-status callback of one download: posts the bar's steps and the error
// page's result to window. Reference counted from 1; deletes itself at 0.
class CDownloadCallback final : public IBindStatusCallback, public IHttpSecurity {
public:
    explicit CDownloadCallback(HWND window);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
    HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
    HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                         LPCWSTR statusText) override;
    HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
    HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* bindInfo) override;
    HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format,
                                              STGMEDIUM* medium) override;
    HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID iid, IUnknown* object) override;

    HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) override;
    HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) override;

private:
    ~CDownloadCallback() = default;

    std::atomic<ULONG> m_references{1};
    HWND m_window;
    ULONG m_percentPosted = 0;   // percentage points posted so far (0..100)
};

// What one download worker gets; the worker deletes it.
struct DownloadThreadArguments {
    CString url;
    CString file;
    HWND dialog = nullptr;
};

// The worker of one download: the download through a CDownloadCallback for
// the dialog, then WM_APP+2 with the download's HRESULT. Returns 0.
DWORD RunDownloadThread(LPVOID arguments);

// TRUE when the file verifies as signed and trusted and its first signer's
// simple display name is exactly "Vorlane Corporation".
BOOL IsSignedByPublisher(const CString& path);

// Downloads url to file under the progress dialog "Downloading Update"; the
// worker starts once the dialog is up. TRUE when the download succeeded;
// otherwise the failure has been shown: "not available" for the server's
// error page, "check your internet connection" for anything else.
BOOL DownloadFileWithProgress(const CString& url, const CString& file);

// One download of the update installer, built by the main frame.
class CUpdateInstallerDownload {
public:
    CUpdateInstallerDownload(const CString& url, HWND parent);

    // Portable: DownloadInstallerAs; otherwise DownloadAndRunInstaller.
    BOOL Run();
    // Downloads into a fresh temporary file, records it as the last
    // downloaded installer, and starts it only when its signer is the
    // publisher; a started installer closes the parent. FALSE when no
    // temporary name could be made.
    BOOL DownloadAndRunInstaller();
    // Saves the download where the user chooses (zip files); nothing is
    // checked or started. TRUE when cancelled.
    BOOL DownloadInstallerAs();

private:
    // Makes the verified file runnable by its owner only; false when it is
    // no longer the regular file of this account that was checked.
    static bool MakeRunnable(const CString& file);

    CString m_url;
    HWND m_parent;
};
