#pragma once
// A three-slide show recorded by the real recorder, given as its user gives
// it: the presentation host started with the add-in and the recorder
// registered, on an X display of two monitors; the show on the second one
// with the Record toggle down and the recording stopped at the show's end;
// the record confirmation answered through the host's control interface;
// each slide stepped once the recorder has written its entry and the capture
// has gone past it; the show ended.
//
//   SlideShowRecording show({VORLANE_POWERPNT, VORLANE_ADDIN_MODULE, VORLANE_RECORDER});
//   ASSERT_NO_FATAL_FAILURE(show.Prepare());
//   ASSERT_NO_FATAL_FAILURE(show.StartHost());
//   ASSERT_NO_FATAL_FAILURE(show.Record());
//   EXPECT_EQ(show.Quit(), 0);
//   ... show.Files().screen, show.Times()
//
// Each step reports its faults as fatal test failures.

#include "testing/addin_host.h"

#include "platform/com/comptr.h"
#include "platform/gdi/gdi_types.h"
#include "platform/outside/powerpoint/powerpoint.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vorlane::Testing {

class XvfbServer;

struct ShowSlide {
    const char* title;
    COLORREF background;
};
inline constexpr ShowSlide kShowSlides[] = {{"Welcome", RGB(0x10, 0x30, 0xC0)},
                                            {"Method", RGB(0xE0, 0xE0, 0x20)},
                                            {"Results", RGB(0xC0, 0x10, 0x10)}};

// The display: a primary monitor on the left, the show's smaller one beside it.
inline constexpr RECT kFirstMonitor{0, 0, 1280, 768};
inline constexpr RECT kShowMonitor{1280, 0, 2080, 600};
inline constexpr int kShowWidth = kShowMonitor.right - kShowMonitor.left;
inline constexpr int kShowHeight = kShowMonitor.bottom - kShowMonitor.top;

struct SlideShowPrograms {
    std::string host;        // the POWERPNT program
    std::string addinModule; // the add-in module
    std::string recorder;    // the recorder program
};

// When the test saw the show's moments.
struct ShowTimes {
    using Clock = std::chrono::steady_clock;
    Clock::time_point begun;      // the show was asked to run
    Clock::time_point firstEntry; // the recorder's first entry was seen
    std::vector<Clock::time_point> steps; // each step to the next slide had been made
    Clock::time_point exited;     // the show was asked to exit
    Clock::time_point ended;      // the add-in had handled the show's end
};

class SlideShowRecording {
public:
    explicit SlideShowRecording(SlideShowPrograms programs);
    // Quits a host still running, ends the recorder it started.
    ~SlideShowRecording();
    SlideShowRecording(const SlideShowRecording&) = delete;
    SlideShowRecording& operator=(const SlideShowRecording&) = delete;

    // The display, the simulated monitors, the registrations and the
    // add-in's settings. Sets DISPLAY and the X backends for this process and
    // all it starts.
    void Prepare();
    // The host as its user starts it, the deck opened, the show's monitor chosen.
    void StartHost();
    // The show from its begin to its end; whileRecording is called once the
    // bar offers Stop, before the first slide is stepped.
    void Record(const std::function<void()>& whileRecording = {});
    // Quits the host; its exit code.
    int Quit();

    AddinHost& Host() { return *m_host; }
    // The recording's screen file and table of contents in the recordings folder.
    const Recording& Files() const { return m_files; }
    const ShowTimes& Times() const { return m_times; }

private:
    static std::string Deck();

    SlideShowPrograms m_programs;
    std::unique_ptr<XvfbServer> m_xvfb;
    bool m_apartment = false;
    std::unique_ptr<AddinHost> m_host;
    CComPtr<PowerPoint::_Presentation> m_presentation;
    std::filesystem::path m_recordings;
    std::filesystem::path m_temp;
    Recording m_files;
    ShowTimes m_times;
};

} // namespace Vorlane::Testing
