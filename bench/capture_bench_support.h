#pragma once
// What the screen-capture benchmarks share: the recording's shape, CPU time
// of this process and of a child, the X client that keeps the screen
// changing, and ffmpeg's own capture of the same screen as the anchor.

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace CaptureBench {

inline constexpr int kWidth = 1920, kHeight = 1080, kFrames = 300, kRate = 15;

inline double Seconds(const rusage& u)
{
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

inline double SelfSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return Seconds(u);
}

// The drawing client: a 200 x 200 square moving and changing every 40 ms.
class Drawer {
public:
    explicit Drawer(const std::string& display) : m_display(XOpenDisplay(display.c_str()))
    {
        if (m_display)
            m_thread = std::thread([this] { Run(); });
    }
    ~Drawer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }

private:
    void Run()
    {
        const Window root = DefaultRootWindow(m_display);
        GC gc = XCreateGC(m_display, root, 0, nullptr);
        for (unsigned n = 0; !m_stop; ++n) {
            XSetForeground(m_display, gc, 0x204060);
            XFillRectangle(m_display, root, gc, 0, 0, kWidth, kHeight);
            XSetForeground(m_display, gc, (n * 2654435761u) & 0xFFFFFF);
            XFillRectangle(m_display, root, gc, static_cast<int>(n * 7 % (kWidth - 200)), 400, 200, 200);
            XSync(m_display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        XFreeGC(m_display, gc);
    }
    Display* m_display;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// ffmpeg -f x11grab of the same screen into ZMBV: its CPU seconds, -1 when it fails.
inline double Ffmpeg(const std::string& display, const std::filesystem::path& out)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0",
                 "-framerate", "15", "-video_size", size.c_str(), "-i", display.c_str(), "-frames:v", "300", "-c:v",
                 "zmbv", "-g", "100", "-compression_level", "1", "-f", "avi", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(usage);
}

} // namespace CaptureBench
