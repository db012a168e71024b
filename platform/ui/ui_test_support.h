/*
 * Lets a test create real windows and inspect afterwards which messages reached them. Recorder
 * registers a window class whose procedure finds the current recorder through a static pointer,
 * stores the message, offers it to the test's handler and falls back to DefWindowProc. Windows may
 * live on several threads, so the records and the handler are guarded by a mutex. As there is one
 * current pointer, one recorder at a time receives messages.
 */
#pragma once
// Helpers for the window layer's tests: a window class whose procedure
// records messages and lets a test handle them.

#include "platform/ui/ui.h"
#include "platform/ui/test_api.h"
#include "platform/win32/thread.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace UiTest {

// Holds the raw arguments. A pointer in lParam, such as the CREATESTRUCT of WM_CREATE, is no
// longer valid when the test reads the record.
struct Record {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// One recorder per test. Its windows call handler(window, message, wParam,
// lParam, &result) first; when that returns false, DefWindowProc answers.
class Recorder {
public:
    using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;

    explicit Recorder(const wchar_t* className = L"UiTestWindow", UINT classStyle = 0,
                      HBRUSH background = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1)))
        : m_className(className)
    {
        // Set before any window can exist, because Procedure looks the recorder up here.
        Current() = this;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = classStyle;
        wc.lpfnWndProc = &Recorder::Procedure;
        wc.lpszClassName = className;
        wc.hbrBackground = background;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.cbWndExtra = 16;
        RegisterClassEx(&wc);
    }
    // Destroys what the test left behind on this thread and empties its queue,
    // so tests run one after another in one process stay apart.
    ~Recorder()
    {
        // Cleared first, so the messages sent while destroying the windows go to DefWindowProc and
        // not to a handler whose captured test locals may be gone.
        Current() = nullptr;
        std::vector<HWND> windows;
        // Collected first and destroyed afterwards, since destroying changes the set being
        // enumerated. A window that already went with its owner just makes DestroyWindow return
        // FALSE.
        EnumThreadWindows(GetCurrentThreadId(), [](HWND w, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
            return TRUE;
        }, reinterpret_cast<LPARAM>(&windows));
        for (HWND w : windows)
            DestroyWindow(w);
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        UnregisterClass(m_className.c_str(), nullptr);
    }

    HWND Create(DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr, RECT r = {100, 100, 500, 400},
                DWORD exStyle = 0, const wchar_t* title = L"Test", int id = 0)
    {
        // The rectangle holds edges while CreateWindowEx takes a size: the default {100, 100, 500,
        // 400} gives a 400 by 300 window at (100, 100). The id has an effect for child windows
        // only.
        return CreateWindowEx(exStyle, m_className.c_str(), title, style, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<LONG_PTR>(id)), nullptr,
                              nullptr);
    }

    void OnMessage(Handler handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }

    std::vector<Record> Records() const
    {
        // Returns a copy, so callers can loop over it without the lock while other threads go on
        // recording.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }
    std::vector<UINT> Messages(HWND window) const
    {
        std::vector<UINT> out;
        for (const Record& r : Records())
            if (r.window == window)
                out.push_back(r.message);
        return out;
    }
    int Count(HWND window, UINT message) const
    {
        int n = 0;
        // A null window counts the message across all windows.
        for (const Record& r : Records())
            if ((!window || r.window == window) && r.message == message)
                ++n;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }

private:
    static Recorder*& Current()
    {
        static Recorder* current = nullptr;
        return current;
    }

    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        Recorder* self = Current();
        if (!self)
            return DefWindowProc(window, message, wParam, lParam);
        // The handler is copied and called after the mutex is released. It may send messages that
        // re-enter this procedure, or call Count or OnMessage, and the mutex isn't recursive.
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_records.push_back(Record{window, message, wParam, lParam});
            handler = self->m_handler;
        }
        // A handler that returns true without setting the result answers 0.
        LRESULT result = 0;
        if (handler && handler(window, message, wParam, lParam, &result))
            return result;
        return DefWindowProc(window, message, wParam, lParam);
    }

    std::wstring m_className;
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
    Handler m_handler;
};

} // namespace UiTest
