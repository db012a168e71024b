/*
 * Shows a live camera picture in a child window of the owner. Start picks a capture size and
 * launches a worker thread, which opens a media group, retries until the camera can be had, and
 * then sleeps until the stop event. The camera is attached, and the window made, on the main
 * window's thread, in answer to a message the worker sends. Samples arrive through callbacks and
 * go to a preview object that is swapped under a lock. Stop ends the worker and deletes the
 * object, so an instance must come from new and must not be used afterwards.
 */
#include "recorder/app/dialogs/camera_preview.h"

#include "foundation/util/version_utils.h"
#include "media/capture/camera_config.h"
#include "media/mfutils/dxgi_device_settings.h"
#include "media/mfutils/mf_utils.h"
#include "platform/com/apartment.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mf/mfapi.h"
#include "platform/mfc/win_thread.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/ui.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "recording/camera/camera.h"
#include "recorder/app/shared/camera_preview_registry.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <mutex>

namespace {

log4cxx::LoggerPtr CameraPreviewLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CCameraPreview");
    return logger;
}

constexpr DWORD kRetryMs = 3000;
// Counted in units of 100 ns: 666667 is about 66.7 ms.
constexpr REFERENCE_TIME kFrameInterval = 666667;   // 15 frames a second
constexpr REFERENCE_TIME kSyncTolerance = -1000000;
constexpr DWORD kVideoMask = 81;

// Windows 8 has version number 6.2 and is the first to support layered child windows. The answer
// also decides whether a Direct3D device is made and whether a resize needs a new preview object.
bool IsWindows8OrLater() { return IsWindowsVersionOrGreater(6, 2, 0); }

// Guards each preview's previewObject between the media thread and the
// user-interface thread.
std::mutex& PreviewObjectLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

// --- CWin7TransparentClickPreview ------------------------------------------------

BEGIN_MESSAGE_MAP(CWin7TransparentClickPreview, CWnd)
    ON_WM_NCHITTEST()
END_MESSAGE_MAP()

LRESULT CWin7TransparentClickPreview::OnNcHitTest(CPoint) { return HTTRANSPARENT; }

// The last call MFC makes for a window, so the object that CreatePreviewWindow made with new is
// freed when its window is destroyed.
void CWin7TransparentClickPreview::PostNcDestroy() { delete this; }

// --- CCameraPreview --------------------------------------------------------------

CCameraPreview::CCameraPreview(const CString& devicePath, HWND ownerWindow)
    : mediaSourceManager(std::make_unique<CMediaSourceManager>()),
      devicePath(devicePath),
      ownerWindow(ownerWindow),
      stopEvent(::CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
    // Without a device no thread is ever started, and Draw paints this picture instead.
    if (devicePath.IsEmpty())
        noCameraImage.LoadPng(IDB_NO_CAMERA_PNG);
    // The main window attaches the camera only for a preview it knows.
    RegisterCameraPreview(this, [this]() -> LRESULT { return AttachCamera() ? 1 : 0; });
}

// Does not wait for the worker; Stop does that first and then deletes. It must run on the thread
// that attached the camera, because a window can be destroyed only by the thread that created it.
CCameraPreview::~CCameraPreview()
{
    // Comes first, so that no attach request can reach an object already being taken down.
    UnregisterCameraPreview(this);
    DestroyPreviewWindow();
    {
        std::lock_guard lock(PreviewObjectLock());
        previewObject.reset();
    }
    d3dDevice.Release();
    dxgiDeviceManager.Release();
    if (stopEvent)
        ::CloseHandle(stopEvent);
}

// A timeout of zero makes this a mere poll. The event is manual-reset, so polling does not use up
// the signal and the worker still sees it.
bool CCameraPreview::Stopping() const { return stopEvent && ::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

void CCameraPreview::Start()
{
    // A second call while the thread object exists does nothing, even if the worker has already
    // ended.
    if (devicePath.IsEmpty() || thread)
        return;
    failed = false;
    CCamera::ChooseCaptureResolution(*mediaSourceManager, devicePath, device, SIZE{CCamera::kMaxWidth,
                                                                                  CCamera::kMaxHeight},
                                     previewSize);
    // No usable size was found, so the largest allowed one is requested.
    if (previewSize.cx <= 0 || previewSize.cy <= 0)
        previewSize = SIZE{CCamera::kMaxWidth, CCamera::kMaxHeight};
    // Created suspended so that m_bAutoDelete is cleared before the thread can finish. Otherwise
    // MFC could delete the thread object on exit, and Stop would use a dangling pointer.
    thread = AfxBeginThread(&CCameraPreview::ThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) {
        LOG4CXX_ERROR(CameraPreviewLog(), "Start(): Failed to create the preview thread");
        return;
    }
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
}

UINT CCameraPreview::ThreadProc(LPVOID parameter)
{
    static_cast<CCameraPreview*>(parameter)->Run();
    return 0;
}

// Opens, waits and closes on one thread, with COM initialized around all of it.
void CCameraPreview::Run()
{
    if (FAILED(CoInitialize(nullptr))) {
        LOG4CXX_ERROR(CameraPreviewLog(), "Run(): CoInitialize failed");
        return;
    }
    bool stopped = false;
    while (!Open()) {
        // The pause between attempts is a wait on the stop event, so Stop is not delayed by up to
        // three seconds.
        if (::WaitForSingleObject(stopEvent, kRetryMs) == WAIT_OBJECT_0) {
            stopped = true;
            break;
        }
    }
    if (!stopped)
        ::WaitForSingleObject(stopEvent, INFINITE);
    // Also reached when no attempt succeeded; the group key is 0 then and nothing is stopped
    // twice.
    Close();
    CoUninitialize();
}

// Makes one attempt: create a group, have the main window attach the camera to it, start it. The
// owner is repainted either way so that it can show the new state.
bool CCameraPreview::Open()
{
    groupKey = mediaSourceManager->CreateMediaGroup(false);
    if (!groupKey) {
        LOG4CXX_ERROR(CameraPreviewLog(), "Open(): Failed to create a media group");
        failed = true;
        ::InvalidateRect(ownerWindow, nullptr, TRUE);
        return false;
    }
    bool attached = false;
    // The send blocks this thread until the main window's thread has answered; zero counts as a
    // failed attempt.
    if (CWnd* mainWindow = AfxGetMainWnd(); mainWindow && mainWindow->GetSafeHwnd())
        attached = ::SendMessage(mainWindow->GetSafeHwnd(), WM_ATTACH_CAMERA_PREVIEW, reinterpret_cast<WPARAM>(this),
                                 0) != 0;
    else
        LOG4CXX_WARN(CameraPreviewLog(), "Open(): There is no main window to attach the camera");
    const bool started = attached && mediaSourceManager->StartMediaGroup(groupKey);
    running = started;
    failed = !started;
    ::InvalidateRect(ownerWindow, nullptr, TRUE);
    if (!started) {
        LOG4CXX_INFO(CameraPreviewLog(), "Open(): The camera " << Win32::ToUtf8(devicePath.GetString())
                                                     << " cannot be had now; trying again");
        // A failed group is thrown away, so the next attempt starts with a new one. With the key
        // at 0 AttachCamera refuses a late request.
        mediaSourceManager->DestroyMediaGroup(groupKey);
        groupKey = 0;
    }
    return started;
}

// Runs while the worker waits in Open for the answer, so the group exists but has not been started
// yet.
bool CCameraPreview::AttachCamera()
{
    // Stop is waiting for the preview thread: nothing more is made.
    if (Stopping() || !groupKey)
        return false;
    CCameraConfig config(mediaSourceManager.get());
    // A device that cannot be set or queried is no reason to give up: the configuration is cleared
    // and the format below is still requested.
    if (!config.SetDevice(&device) || !config.QueryCapabilities(true))
        config.Reset();
    const REFERENCE_TIME frameTime = kFrameInterval;
    config.SetYuy2Format(UINT(previewSize.cx), UINT(previewSize.cy), &frameTime);
    config.m_rtFrameRateTolerance = kSyncTolerance;

    // A retry comes through here again, so the former device and manager are released before new
    // ones are stored through their addresses.
    d3dDevice.Release();
    dxgiDeviceManager.Release();
    if (IsWindows8OrLater()) {
        // Failure only costs the Direct3D device: the source is then added with a null manager, as
        // it is before Windows 8.
        Vorlane::MFUtils::DXGIDeviceSettings settings;
        if (SUCCEEDED(settings.CreateDxgiDeviceManager(RECT{}))) {
            settings.GetDXGIDeviceManager(&dxgiDeviceManager);
            settings.GetD3D11Device(&d3dDevice);
        } else {
            LOG4CXX_WARN(CameraPreviewLog(), "AttachCamera(): No Direct3D device for the preview");
        }
    }
    if (!mediaSourceManager->AddVideoSource(groupKey, &config, true, kVideoMask, 0, this, dxgiDeviceManager, nullptr)) {
        LOG4CXX_WARN(CameraPreviewLog(), "AttachCamera(): Failed to add the camera " << Win32::ToUtf8(devicePath.GetString()));
        return false;
    }
    // Made before Open starts the group, so the first samples already find a preview object.
    CreatePreviewWindow();
    return true;
}

void CCameraPreview::CreatePreviewWindow()
{
    // A window left from an earlier attempt is replaced, not joined by a second one.
    DestroyPreviewWindow();
    // The null brush keeps Windows from erasing the background between frames, which would
    // flicker.
    const LPCTSTR className =
        AfxRegisterWndClass(0, ::LoadCursor(nullptr, IDC_ARROW), static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH)),
                            nullptr);
    // Screen coordinates, used for the size alone; the child is placed at (0, 0) of its parent.
    RECT place{};
    ::GetWindowRect(ownerWindow, &place);
    const int width = place.right - place.left, height = place.bottom - place.top;
    if (IsWindows8OrLater()) {
        previewWindow = ::CreateWindowEx(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT, className, L"",
                                         WS_CHILD | WS_VISIBLE, 0, 0, width, height, ownerWindow, nullptr, nullptr,
                                         nullptr);
    } else {
        // Before Windows 8 the hit-test handler of this class passes clicks on to the window
        // beneath.
        auto* window = new CWin7TransparentClickPreview;
        if (window->CreateEx(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT, className, L"",
                             WS_CHILD | WS_VISIBLE, 0, 0, width, height, ownerWindow, nullptr))
            previewWindow = window->GetSafeHwnd();
        else
            delete window;
    }
    if (!previewWindow) {
        LOG4CXX_ERROR(CameraPreviewLog(), "CreatePreviewWindow(): Failed to create the preview window");
        return;
    }
    // Drawn by the preview library over the whole window.
    if (IsWindows8OrLater())
        ::SetLayeredWindowAttributes(previewWindow, 0, 255, LWA_ALPHA);
    // Emptied so that the next Draw with a real size counts as a change and places the new window.
    lastRect = RECT{};
    // Built outside the lock, so the media thread waits only for the exchange of the pointer.
    auto created = Vorlane::Glimpsa::GlimpsaWindow::CreateInstance(previewWindow, previewWindow, this);
    {
        std::lock_guard lock(PreviewObjectLock());
        previewObject = std::move(created);
    }
    ::ShowWindow(previewWindow, SW_SHOW);
}

void CCameraPreview::DestroyPreviewWindow()
{
    // The window may already have gone together with its parent, hence the check.
    if (previewWindow && ::IsWindow(previewWindow))
        ::DestroyWindow(previewWindow);
    previewWindow = nullptr;
}

void CCameraPreview::Draw(HDC dc, const RECT& rect)
{
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (devicePath.IsEmpty()) {
        if (previewWindow)
            ::ShowWindow(previewWindow, SW_HIDE);
        Gdiplus::Bitmap* image = noCameraImage.bitmap;
        if (!dc || !image || image->GetLastStatus() != Gdiplus::Ok || width <= 0 || height <= 0)
            return;
        // A centred square of about two thirds of the shorter side: in 320 by 240 the side is 160
        // (160.8 cut off), with margins of 80 left and 40 above.
        const int side = static_cast<int>(0.67 * std::min(width, height));
        Gdiplus::Graphics graphics(dc);
        graphics.DrawImage(image, rect.left + (width - side) / 2, rect.top + (height - side) / 2, side, side);
        return;
    }
    if (!previewWindow || !::IsWindow(previewWindow))
        return;
    ::ShowWindow(previewWindow, SW_SHOWNA);
    // A repaint at an unchanged size ends here, which before Windows 8 also spares making a new
    // preview object.
    if (width == lastRect.right - lastRect.left && height == lastRect.bottom - lastRect.top)
        return;
    ::MoveWindow(previewWindow, rect.left, rect.top, width, height, FALSE);
    if (!IsWindows8OrLater()) {
        // The preview object draws at the size it was made for.
        auto created = Vorlane::Glimpsa::GlimpsaWindow::CreateInstance(previewWindow, previewWindow, this);
        std::lock_guard lock(PreviewObjectLock());
        previewObject = std::move(created);
    }
    lastRect = rect;
}

// Shuts the preview down and frees it; neither the object nor the caller's pointer is valid
// afterwards.
void CCameraPreview::Stop(CCameraPreview** holder)
{
    // Cleared first, so code that looks at the holder during the wait no longer finds the object.
    if (holder)
        *holder = nullptr;
    if (stopEvent)
        ::SetEvent(stopEvent);
    if (thread) {
        // The preview thread may be sending to this thread: serve its sends
        // while waiting, and leave posted messages queued.
        const HANDLE handle = thread->m_hThread;
        for (;;) {
            const DWORD result = ::MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE);
            // The thread handle becomes signalled once Run has returned and the group is closed.
            if (result == WAIT_OBJECT_0 || result == WAIT_FAILED)
                break;
        }
        // Ours to delete, because Start switched automatic deletion off.
        delete thread;
        thread = nullptr;
    }
    delete this;
}

void CCameraPreview::Close()
{
    // Takes the key and clears it in one step, so the group is closed once and an attach request
    // from another thread sees no group.
    if (const int key = groupKey.exchange(0)) {
        mediaSourceManager->StopMediaGroup(key);
        mediaSourceManager->DestroyMediaGroup(key);
    }
    running = false;
}

HRESULT CCameraPreview::OnMediaSampleData(const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration,
                                          IMFMediaType* type, DWORD kind, INT_PTR cookie)
{
    GUID major = GUID_NULL;
    // Anything but video is ignored with 0, which is S_OK, so the source does not take it for an
    // error.
    if (!type || FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video)
        return 0;
    CComPtr<IMFSample> sample;
    // The helper takes an end time, not a length: a start of 1000000 and a duration of 666667 end
    // at 1666667.
    const HRESULT hr = Vorlane::MFUtils::CreateAlignedSampleFromData(data, size, time, time + duration, &sample);
    if (FAILED(hr))
        return hr;
    return OnMediaSample(sample, type, kind, cookie);
}

HRESULT CCameraPreview::OnMediaSample(IMFSample* sample, IMFMediaType* type, DWORD, INT_PTR)
{
    GUID major = GUID_NULL;
    if (!sample || !type || FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video)
        return 0;
    // The copy keeps the preview object alive while it draws, even if Draw swaps in another
    // meanwhile, and lets the lock go before the slow part.
    std::shared_ptr<Vorlane::Glimpsa::GlimpsaWindow> shown;
    {
        std::lock_guard lock(PreviewObjectLock());
        shown = previewObject;
    }
    // Samples that arrive before the window is made, or once stopping has begun, are dropped.
    if (shown && !Stopping()) {
        shown->PreviewSample(sample, type);
        ++previewedSamples;
    }
    return 0;
}

void CCameraPreview::ErrorNotification(HRESULT code, _ErrSeverityMF severity)
{
    if (severity != ErrSeverityErrorMF) {
        LOG4CXX_WARN(CameraPreviewLog(), "ErrorNotification(): Warning " << std::hex << static_cast<unsigned long>(code));
        return;
    }
    // On the media thread: the preview thread closes the group; the host
    // keeps the object until its Stop.
    LOG4CXX_ERROR(CameraPreviewLog(), "ErrorNotification(): The camera failed with " << std::hex
                                                                           << static_cast<unsigned long>(code));
    // The event stays set, so an error ends this preview for good: the worker does not retry,
    // samples are dropped and AttachCamera refuses.
    running = false;
    if (stopEvent)
        ::SetEvent(stopEvent);
}

// The caller receives its own reference and must release it. Without a device the result is
// S_FALSE with a null pointer, which SUCCEEDED accepts, so callers have to test the pointer.
HRESULT CCameraPreview::GetDXGIDeviceManager(IMFDXGIDeviceManager** manager)
{
    if (!manager)
        return E_POINTER;
    *manager = dxgiDeviceManager;
    if (!*manager)
        return S_FALSE;
    (*manager)->AddRef();
    return S_OK;
}

// Follows the same contract as GetDXGIDeviceManager, including S_FALSE with null when there is no
// device.
HRESULT CCameraPreview::GetD3D11Device(ID3D11Device** out)
{
    if (!out)
        return E_POINTER;
    *out = d3dDevice;
    if (!*out)
        return S_FALSE;
    (*out)->AddRef();
    return S_OK;
}
