/*
 * Fetches an update installer and, outside portable mode, starts it. The installer path reserves a
 * temporary file, downloads into it, records it, checks its signature and signer, makes it
 * executable and launches it; portable mode just saves to a path the user picks. Both go through
 * DownloadFileWithProgress, where a modal dialog and a worker thread meet: the worker is created
 * suspended, learns the dialog's window in OnInitDialog, and from then on reports by posted
 * messages alone. The bind callback posts percentage steps, and the worker's final message carries
 * the HRESULT that DoModal returns.
 */
#include "recorder/app/dialogs/update_download.h"

#include "recorder/app/dialogs/progress_dialog.h"
#include "recorder/app/dialogs/update_dlg.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/usb_config.h"
#include "platform/crypto/signature.h"
#include "platform/mfc/file_dialog.h"
#include "platform/mfc/win_app.h"
#include "platform/mfc/win_thread.h"
#include "platform/shell/launch.h"
#include "platform/ui/message_queue.h"
#include "platform/win32/folders.h"
#include "platform/win32/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <memory>
#include <vector>

namespace {

// Checks the joined name rather than its two parts, so that dots meeting at the joint are seen
// too: base "Setup." and extension "exe" give "Setup..exe", which is refused. An empty extension
// passes.
bool IsPlainFileName(const CString& base, const CString& extension)
{
    if (base.IsEmpty())
        return false;
    const CString name = base + L"." + extension;
    if (name.Find(L"..") >= 0 || name.Find(L'\\') >= 0 || name.Find(L'/') >= 0)
        return false;
    for (int i = 0; i < name.GetLength(); ++i)
        if (name[i] < 0x20 || name[i] == 0x7F)
            return false;
    return true;
}

// lstat looks at the entry itself, so a link whose target is missing still counts as taken. Any
// lstat failure reads as absent; the exclusive open in MakeUniqueTempFileName then has the last
// word.
bool Exists(const CString& path)
{
    struct stat st {};
    return ::lstat(Win32::ToUtf8(path).c_str(), &st) == 0;
}

} // namespace

BOOL MakeUniqueTempFileName(const CString& url, CString& path)
{
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so
    // both ends are tested.
    if (length == 0 || length > MAX_PATH)
        return FALSE;
    const int dot = url.ReverseFind(L'.');
    const int slash = url.ReverseFind(L'/');
    if (slash < 0 || dot < slash)
        return FALSE;
    const CString base = url.Mid(slash + 1, dot - slash - 1);
    const CString extension = url.Mid(dot + 1);
    if (!IsPlainFileName(base, extension))
        return FALSE;
    const CString directory(folder);
    // The folder is the user's own: nobody else may add or swap files in it.
    ::chmod(Win32::ToUtf8(directory).c_str(), 0700);

    path = directory + base + L"." + extension;
    // With Setup.exe and Setup001.exe present, the loop tries both and stops at Setup002.exe. If
    // 999 is taken as well, it ends with path at that name and the open below fails.
    for (int counter = 1; Exists(path) && counter <= 999; ++counter) {
        CString numbered;
        numbered.Format(L"%s%03d", static_cast<LPCWSTR>(base), counter);
        path = directory + numbered + L"." + extension;
    }
    // Exists was only a look; O_CREAT with O_EXCL makes the claim in one step. If the name was
    // taken in between, the call fails and no further number is tried.
    const int fd = ::open(Win32::ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return FALSE;
    ::close(fd);
    return TRUE;
}

CDownloadCallback::CDownloadCallback(HWND window) : m_window(window) {}

// Both bases derive from IUnknown, so the casts pick which base pointer goes out; a void pointer
// cannot be adjusted later. IUnknown maps to the same base as IBindStatusCallback, which keeps the
// object's COM identity to one address.
HRESULT CDownloadCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == Com::IidOf<IUnknown>() || iid == Com::IidOf<IBindStatusCallback>())
        *object = static_cast<IBindStatusCallback*>(this);
    else if (iid == Com::IidOf<IHttpSecurity>() || iid == Com::IidOf<IWindowForBindingUI>())
        *object = static_cast<IHttpSecurity*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The pointer handed out carries its own reference, which the caller gives back with Release.
    AddRef();
    return S_OK;
}

ULONG CDownloadCallback::AddRef() { return ++m_references; }

ULONG CDownloadCallback::Release()
{
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CDownloadCallback::OnStartBinding(DWORD, IBinding*) { return E_NOTIMPL; }
HRESULT CDownloadCallback::GetPriority(LONG*) { return E_NOTIMPL; }
HRESULT CDownloadCallback::OnLowResource(DWORD) { return E_NOTIMPL; }

HRESULT CDownloadCallback::OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR statusText)
{
    if (statusCode == BINDSTATUS_DOWNLOADINGDATA && progressMax > 0) {
        // 64-bit product: no overflow for files above 42 MB; past the maximum counts as all.
        const std::uint64_t share = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(progress) * 100u / progressMax, 100u);
        // Posts just the gain over what was posted before, so the steps add up to the highest
        // share seen. Reports of 30, 30, 10 and 100 out of 100 post 30 and then 70; repeated or
        // falling values post nothing.
        if (share > m_percentPosted) {
            PostMessage(m_window, WM_DOWNLOAD_PROGRESS_STEP, 0, static_cast<LPARAM>(share - m_percentPosted));
            m_percentPosted = static_cast<ULONG>(share);
        }
    } else if (statusCode == BINDSTATUS_REDIRECTING && statusText && std::wcsstr(statusText, L"CustomErrors")) {
        // Posted at once, while the transfer goes on: the worker still posts its own result later.
        // The cast through 32 unsigned bits keeps a negative HRESULT from being sign extended in a
        // wider WPARAM.
        PostMessage(m_window, WM_DOWNLOAD_DONE, static_cast<WPARAM>(static_cast<std::uint32_t>(UPDATE_E_NOT_AVAILABLE)),
                    0);
    }
    return S_OK;
}

HRESULT CDownloadCallback::OnStopBinding(HRESULT, LPCWSTR) { return S_OK; }

HRESULT CDownloadCallback::GetBindInfo(DWORD* bindFlags, BINDINFO*)
{
    if (bindFlags)
        *bindFlags = BINDF_GETNEWESTVERSION;
    return S_OK;
}

HRESULT CDownloadCallback::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
HRESULT CDownloadCallback::OnObjectAvailable(REFIID, IUnknown*) { return E_NOTIMPL; }

HRESULT CDownloadCallback::GetWindow(REFGUID, HWND* window)
{
    if (window)
        *window = m_window;
    return S_OK;
}

// Ends the download on a certificate problem instead of asking the user; the abort code becomes
// the download's result.
HRESULT CDownloadCallback::OnSecurityProblem(DWORD) { return E_ABORT; }

DWORD RunDownloadThread(LPVOID arguments)
{
    // Takes ownership first, so the arguments are freed on every return.
    std::unique_ptr<DownloadThreadArguments> download(static_cast<DownloadThreadArguments*>(arguments));
    auto* callback = new CDownloadCallback(download->dialog);
    const HRESULT result = URLDownloadToFileW(nullptr, download->url, download->file, 0, callback);
    // Gives back the reference the constructor started with; the object lives on while a binding
    // still holds one.
    callback->Release();
    PostMessage(download->dialog, WM_DOWNLOAD_DONE, static_cast<WPARAM>(static_cast<std::uint32_t>(result)), 0);
    return 0;
}

// Works in two stages: WinVerifyTrust decides whether the signature holds and its chain is
// trusted, then the embedded message is opened to learn who signed. Neither answer is enough
// alone, since a trusted signature may belong to someone else.
BOOL IsSignedByPublisher(const CString& path)
{
    WINTRUST_FILE_INFO file{sizeof(WINTRUST_FILE_INFO), path, nullptr, nullptr};
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG verified = WinVerifyTrust(nullptr, &action, &trust);
    // The verify call leaves state data behind that a second call with the same structure
    // releases. Its result was saved first, so closing cannot replace it.
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &trust);
    if (verified != 0)
        return FALSE;

    DWORD encoding = 0, contentType = 0, formatType = 0;
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, static_cast<LPCWSTR>(path),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding,
                          &contentType, &formatType, &store, &message, nullptr))
        return FALSE;
    BOOL signedByPublisher = FALSE;
    DWORD size = 0;
    // The first call asks for the size alone, the second fills the buffer.
    if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
        std::vector<BYTE> buffer(size);
        if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
            const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
            CERT_INFO wanted{};
            // Issuer and serial number together identify the signer's certificate in the store.
            // Both still point into buffer, which must therefore outlive the search.
            wanted.Issuer = signer->Issuer;
            wanted.SerialNumber = signer->SerialNumber;
            if (PCCERT_CONTEXT certificate = CertFindCertificateInStore(
                    store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr)) {
                const DWORD needed = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                                        nullptr, 0);
                // At least one zero character, so the comparison always has a terminated string;
                // the size asked for already includes the terminator.
                std::vector<wchar_t> name(needed ? needed : 1, L'\0');
                CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(),
                                   static_cast<DWORD>(name.size()));
                signedByPublisher = std::wcscmp(name.data(), L"Vorlane Corporation") == 0;
                CertFreeCertificateContext(certificate);
            }
        }
    }
    CertCloseStore(store, 0);
    CryptMsgClose(message);
    return signedByPublisher;
}

namespace {

// The progress dialog of one download: hands its window to the worker before
// the base class resumes it.
class CDownloadProgressDialog : public CProgressDialog {
public:
    explicit CDownloadProgressDialog(DownloadThreadArguments* arguments) : m_arguments(arguments) {}

    bool WorkerStarted() const { return m_started; }

protected:
    // The window handle exists from here on, and it must be in the arguments before the base class
    // resumes the worker, which reads it straight away.
    BOOL OnInitDialog() override
    {
        m_arguments->dialog = m_hWnd;
        m_started = thread != nullptr;
        return CProgressDialog::OnInitDialog();
    }

private:
    DownloadThreadArguments* m_arguments;   // the worker's; untouched once it runs
    bool m_started = false;
};

UINT DownloadWorker(LPVOID arguments) { return RunDownloadThread(arguments); }

} // namespace

BOOL DownloadFileWithProgress(const CString& url, const CString& file)
{
    // Owned by this function until the worker runs, then by the worker. That is why a failed
    // thread start deletes it here.
    auto* arguments = new DownloadThreadArguments{url, file, nullptr};
    CDownloadProgressDialog dialog(arguments);
    dialog.SetTitle(LoadUpdateString(IDS_DOWNLOADING_UPDATE));
    dialog.SetText(LoadUpdateString(IDS_DOWNLOAD_PROGRESS));
    CWinThread* worker = AfxBeginThread(DownloadWorker, arguments, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!worker) {
        delete arguments;
        AfxMessageBox(LoadUpdateString(IDS_UPDATE_FAILED));
        return FALSE;
    }
    dialog.thread = worker;
    const HRESULT result = static_cast<HRESULT>(static_cast<std::uint32_t>(dialog.DoModal()));
    // Asked before the result is used, because without a started worker DoModal's value is no
    // download HRESULT. The worker is still suspended, so its arguments may be changed.
    if (!dialog.WorkerStarted()) {
        // The dialog never came up: let the worker end at once, downloading nothing.
        arguments->url.Empty();
        // The worker has to run even now, since it is what frees the arguments.
        worker->ResumeThread();
        AfxMessageBox(LoadUpdateString(IDS_UPDATE_FAILED));
        return FALSE;
    }
    if (result != S_OK) {
        AfxMessageBox(LoadUpdateString(result == UPDATE_E_NOT_AVAILABLE ? IDS_UPDATE_NOT_AVAILABLE
                                                                        : IDS_UPDATE_FAILED));
        return FALSE;
    }
    return TRUE;
}

CUpdateInstallerDownload::CUpdateInstallerDownload(const CString& url, HWND parent) : m_url(url), m_parent(parent) {}

BOOL CUpdateInstallerDownload::Run() { return IsPortableMode() ? DownloadInstallerAs() : DownloadAndRunInstaller(); }

bool CUpdateInstallerDownload::MakeRunnable(const CString& file)
{
    const int fd = ::open(Win32::ToUtf8(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    // Both the test and the mode change go through one descriptor, so they concern the same file
    // even if the name is moved meanwhile. The link count of 1 rules out a second name that would
    // become executable too.
    const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    const bool made = own && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return made;
}

BOOL CUpdateInstallerDownload::DownloadAndRunInstaller()
{
    CString file;
    if (!MakeUniqueTempFileName(m_url, file))
        return FALSE;
    // TRUE despite the failure: the user has already been told, and FALSE is kept for a missing
    // temporary name.
    if (!DownloadFileWithProgress(m_url, file))
        return TRUE;
    // Recorded before the check, so a rejected installer is remembered as well.
    SetLastDownloadedUpdater(file);
    if (!IsSignedByPublisher(file) || !MakeRunnable(file)) {
        AfxMessageBox(LoadUpdateString(IDS_UPDATE_FAILED));
        return TRUE;
    }
    const auto started = reinterpret_cast<INT_PTR>(ShellExecuteW(m_parent, L"open", file, nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with values above 32; at or below that, the parent stays open.
    if (started > 32)
        PostMessage(m_parent, WM_CLOSE, 0, 0);
    return TRUE;
}

BOOL CUpdateInstallerDownload::DownloadInstallerAs()
{
    const int slash = m_url.ReverseFind(L'/');
    const CString name = m_url.Mid(slash + 1);
    const int dot = name.ReverseFind(L'.');
    // For a URL ending in "/Portable.zip" this gives "zip", the extension the dialog adds to a
    // name typed without one.
    const CString extension = dot >= 0 ? name.Mid(dot + 1) : CString();
    CFileDialog save(FALSE, extension, name, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     LoadUpdateString(IDS_ZIP_FILTER), nullptr);
    if (save.DoModal() != IDOK)
        return TRUE;
    // Unlike DownloadAndRunInstaller, a failed download returns FALSE here.
    return DownloadFileWithProgress(m_url, save.GetPathName());
}
