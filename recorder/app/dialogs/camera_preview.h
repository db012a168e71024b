#pragma once
// The live picture of one camera inside a window of the recorder. The camera
// is opened on a thread of the preview's own, which retries every 3000 ms
// until it can be had; the user-interface thread attaches the camera to the
// media group and makes the child window the preview library draws into. A
// preview without a device path stands for "no camera" and only draws a
// picture.

#include "foundation/controls/bitmap_resource.h"
#include "media/capture/samplers.h"
#include "media/devices/system_device.h"
#include "media/manager/media_source_manager.h"
#include "platform/com/comptr.h"
#include "platform/mfc/wnd.h"
#include "platform/outside/glimpsa/glimpsa_window.h"
#include "platform/outside/mfutils/mfutils.h"
#include "platform/win32/cstring.h"

#include <atomic>
#include <memory>

class CWinThread;

// Sent by a preview thread to the application's main window with the
// preview as wParam; the main window answers with the preview's AttachCamera.
inline constexpr UINT WM_ATTACH_CAMERA_PREVIEW = WM_USER + 0x93;

// PNG of the "no camera" picture (175 x 175).
inline constexpr UINT IDB_NO_CAMERA_PNG = 670;

// The preview window before Windows 8: clicks go through to the host.
class CWin7TransparentClickPreview : public CWnd {
public:
    CWin7TransparentClickPreview() = default;

protected:
    LRESULT OnNcHitTest(CPoint point);
    void PostNcDestroy() override;

    DECLARE_MESSAGE_MAP()
};

class CCameraPreview : public IMediaSampleListenerMF, public Vorlane::MFUtils::IDXGIDeviceSettings {
public:
    // Nothing is opened yet.
    CCameraPreview(const CString& devicePath, HWND ownerWindow);
    // On the user-interface thread, once the preview thread has ended.
    ~CCameraPreview() override;
    CCameraPreview(const CCameraPreview&) = delete;
    CCameraPreview& operator=(const CCameraPreview&) = delete;

    // Chooses the capture size and starts the preview thread; nothing for
    // "no camera" or when it runs already.
    void Start();
    // While the host paints, with the host's client coordinates.
    void Draw(HDC dc, const RECT& rect);
    // Clears the holder, ends the preview thread (serving the sends it makes
    // meanwhile) and deletes the preview with its window.
    void Stop(CCameraPreview** holder);
    // On the user-interface thread for the preview thread: the camera into the
    // media group and the preview window; false once the preview is stopping.
    bool AttachCamera();

    bool HasFailed() const { return failed.load(); }
    bool IsRunning() const { return running.load(); }
    const CString& GetDevicePath() const { return devicePath; }
    SIZE GetPreviewSize() const { return previewSize; }
    HWND GetPreviewWindow() const { return previewWindow; }
    // Samples handed to the preview library so far.
    long GetPreviewedSampleCount() const { return previewedSamples.load(); }

    // IMediaSampleListenerMF
    HRESULT OnMediaSampleData(const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration, IMFMediaType* type,
                              DWORD kind, INT_PTR cookie) override;
    HRESULT OnMediaSample(IMFSample* sample, IMFMediaType* type, DWORD kind, INT_PTR cookie) override;
    void ErrorNotification(HRESULT code, _ErrSeverityMF severity) override;

    // IDXGIDeviceSettings
    HRESULT GetDXGIDeviceManager(IMFDXGIDeviceManager** manager) override;
    HRESULT GetD3D11Device(ID3D11Device** device) override;

private:
    static UINT ThreadProc(LPVOID parameter);
    void Run();
    bool Open();
    // Preview thread: the media group stopped and destroyed.
    void Close();
    void CreatePreviewWindow();
    void DestroyPreviewWindow();
    bool Stopping() const;

    QVXCtrl::QVXGDIPlus::BitmapResource noCameraImage;
    std::unique_ptr<CMediaSourceManager> mediaSourceManager;
    CString devicePath;
    SIZE previewSize{320, 240};
    HWND ownerWindow = nullptr;
    HANDLE stopEvent = nullptr;
    std::atomic<int> groupKey{0};
    std::atomic<bool> failed{false};
    CWinThread* thread = nullptr;
    std::atomic<bool> running{false};
    DunveyDsUtils::CSystemDevice device;
    // Read by the media thread while the user-interface thread replaces it.
    std::shared_ptr<Vorlane::Glimpsa::GlimpsaWindow> previewObject;
    CComPtr<IMFDXGIDeviceManager> dxgiDeviceManager;
    CComPtr<ID3D11Device> d3dDevice;
    HWND previewWindow = nullptr;
    RECT lastRect{};
    std::atomic<long> previewedSamples{0};
};
