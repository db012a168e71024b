#pragma once
// A video renderer's window: a thread of its own creates it at the first
// connection and paints the last frame scaled to the client area. The
// streaming thread hands frames over by copy and a posted invalidation;
// IVideoWindow calls reach the window thread by send. Unowned, the window is
// a hidden top-level one; an owner makes it a child; full screen is a
// borderless topmost window over its monitor. Mouse and keys go to the
// message drain by post.

#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/ui/ui_types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DShow::Detail {

class VideoWindow : public IVideoWindow {
public:
    // Each VFW_E_NOT_CONNECTED until Create.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define VIDEO_WINDOW_METHOD(name, parameters, arguments) HRESULT STDMETHODCALLTYPE name parameters override;
    DSHOW_VIDEO_WINDOW_METHODS(VIDEO_WINDOW_METHOD)
#undef VIDEO_WINDOW_METHOD
#pragma GCC diagnostic pop
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

    // Starts the thread and creates the window; once.
    HRESULT CreateVideoWindow();
    // Ends the thread and destroys the window; before the renderer goes.
    void CloseVideoWindow();
    // A frame of RGB32 top-down rows to paint.
    void PresentFrame(const std::uint8_t* bgrx, int width, int height);
    // The picture's size as connected, for the default window size.
    void SetVideoSize(int width, int height);
    HWND VideoHwnd() const { return m_window; }

protected:
    explicit VideoWindow(std::wstring caption) : m_caption(std::move(caption)) {}
    ~VideoWindow();
    // The unowned window was closed by its user.
    virtual void OnUserClose() = 0;

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void ThreadMain(std::function<void(HRESULT)> ready);
    HWND CreateUnowned();
    void Paint(HWND window);
    // The window, once a stand-in for one destroyed with its owner is made.
    HWND CurrentWindow();
    // Runs call on the window thread; VFW_E_NOT_CONNECTED without a window.
    HRESULT OnWindowThread(const std::function<HRESULT(HWND)>& call);
    HRESULT EnterFullScreen(HWND window);
    HRESULT LeaveFullScreen(HWND window);
    HRESULT PutStyle(int index, LONG style);
    HRESULT GetStyle(int index, LONG* style);
    template <class T>
    HRESULT PutSetting(T& setting, T value);
    template <class T, class U>
    HRESULT GetSetting(const T& setting, U* value, const std::function<U(T)>& convert);
    HRESULT SetPlace(HWND window, LONG left, LONG top, LONG width, LONG height);
    HRESULT GetPlace(HWND window, LONG* left, LONG* top, LONG* width, LONG* height);

    const std::wstring m_caption;
    std::mutex m_startLock;
    std::thread m_thread;
    DWORD m_threadId = 0;
    std::atomic<HWND> m_window{nullptr};
    std::atomic<bool> m_closing{false};
    std::mutex m_remakeLock;
    std::condition_variable m_remade;
    bool m_remaking = false;

    // The window thread's own.
    HWND m_owner = nullptr;
    HWND m_drain = nullptr;
    bool m_autoShow = true;
    bool m_fullScreen = false;
    bool m_cursorHidden = false;
    LONG m_borderColor = 0;
    struct Restore {
        HWND parent = nullptr;
        LONG_PTR style = 0, exStyle = 0;
        RECT place{};
        bool visible = false;
    } m_restore;

    std::mutex m_pictureLock;
    std::vector<std::uint8_t> m_picture;
    int m_pictureWidth = 0, m_pictureHeight = 0;
    std::atomic<int> m_videoWidth{0}, m_videoHeight{0};
    std::atomic<bool> m_framePosted{false};
    bool m_shownOnce = false;
};

} // namespace DShow::Detail
