// The queries of one slide change of the table of contents (binding the
// application, the show's position, the current slide, its title, notes,
// body and transition) for a slide of 40 shapes (texts, a 3 x 3 table, a
// chart, a group, pictures with hyperlinks) in the presentation host started
// by COM; beside them the slide's text queries over the same objects made in
// this process, and as many plain calls to the host (each handing out an
// object, which is released) as the slide change sends messages for. Prints milliseconds and three ratios; the aim is a
// slide change within 500 ms, so that its frame is still in the rings when
// the entry is written. VORLANE_BENCH_CHANGES sets the slide changes measured
// (default 30).

#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/outside/powerpoint/host/model_base.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"
#include "recording/powerpoint/powerpoint_application.h"
#include "recording/powerpoint/slide_queries.h"
#include "testing/powerpoint_host_fixture.h"
#include "testing/scratch_folder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using namespace PowerPoint;
using Clock = std::chrono::steady_clock;

std::atomic<long> g_sent{0};

} // namespace

// Every frame of the COM channel this process sends (a call, or a release
// that wants no answer) passes here on its way to the C library.
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags)
{
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    ++g_sent;
    return real(fd, data, size, flags);
}

namespace {

std::string Deck()
{
    std::string xml = "<presentation name=\"Bench\" width=\"720\" height=\"540\">"
                      "<slide><shape kind=\"title\" text=\"Forty shapes\"/>"
                      "<notes><shape text=\"Speak of the table\"/><shape text=\"Then the chart\"/></notes></slide>"
                      "<slide><shape kind=\"title\" text=\"A slide of forty shapes\"/>";
    for (int i = 0; i < 34; ++i)
        xml += "<shape text=\"Text box " + std::to_string(i) + "\" left=\"" + std::to_string(i * 20) +
               "\" top=\"100\" width=\"100\" height=\"40\"" + (i % 7 == 0 ? " animate=\"1\"" : "") + "/>";
    xml += "<shape kind=\"table\" rows=\"3\" columns=\"3\">";
    for (int i = 0; i < 9; ++i)
        xml += "<cell text=\"c" + std::to_string(i) + "\"/>";
    xml += "</shape><shape kind=\"chart\"><chart title=\"Chart\"><series name=\"S\"><point label=\"1\"/><point/>"
           "</series><series name=\"T\"/><axis type=\"1\" title=\"X\"/><axis type=\"2\"/></chart></shape>"
           "<shape kind=\"group\"><shape text=\"g1\"/><shape text=\"g2\"/><shape text=\"g3\"/></shape>"
           "<shape kind=\"picture\" alt=\"Picture\" click=\"http://example.org/\"/>"
           "<shape kind=\"picture\" alt=\"Graph\" over=\"http://example.org/graph\"/>"
           "<notes><shape text=\"Notes\"/></notes></slide></presentation>";
    return xml;
}

// The slide's text queries, as the slide change makes them; the characters read.
std::size_t ReadTexts(_Slide* slide)
{
    CString title, notes, body;
    GetSlideTitle(slide, title);
    GetSlideNotesText(slide, notes);
    GetSlideBodyText(slide, body);
    return static_cast<std::size_t>(title.GetLength() + notes.GetLength() + body.GetLength()) +
           static_cast<std::size_t>(SlideHasTransition(slide));
}

// One slide change's queries: the application bound anew, the position, and
// the showing slide's texts.
std::size_t SlideChange()
{
    CComPtr<_Application> application;
    if (FAILED(BindPowerPointApplication(application)))
        return 0;
    const int position = GetSlideShowPosition(application);
    ShowingSlide showing;
    if (position < 0 || !ReadShowingSlide(application, position, showing))
        return 0;
    return static_cast<std::size_t>(showing.title.GetLength() + showing.notes.GetLength() + showing.body.GetLength()) +
           (showing.transition ? 1 : 0);
}

double MillisecondsEach(int times, const std::function<void()>& work)
{
    work(); // warm
    const auto start = Clock::now();
    for (int i = 0; i < times; ++i)
        work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / times;
}

int Run(int changes)
{
    if (!Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT)) {
        std::fprintf(stderr, "the host could not be registered\n");
        return 2;
    }
    // In this process: the same slide's objects over the same script.
    auto data = std::make_shared<PowerPointHost::PresentationData>();
    std::string error;
    if (!PowerPointHost::ParseScript(Deck(), *data, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    CComPtr<_Slide> local;
    PowerPointHost::CreateSlideObject({data, &data->slides[1]}, 2, &local);

    CComPtr<_Application> application;
    CComPtr<IPowerPointHostControl> control;
    CComPtr<_Presentation> presentation;
    CComPtr<SlideShowSettings> settings;
    CComPtr<SlideShowWindow> window;
    CComPtr<SlideShowView> view;
    CComPtr<Slides> slides;
    if (FAILED(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, Com::IidOf<_Application>(),
                                reinterpret_cast<void**>(&application))) ||
        FAILED(application->QueryInterface(Com::IidOf<IPowerPointHostControl>(), reinterpret_cast<void**>(&control))) ||
        FAILED(control->OpenScript(CComBSTR(Win32::WideFromUtf8(Deck()).c_str()), &presentation)) ||
        FAILED(presentation->get_SlideShowSettings(&settings)) || FAILED(settings->Run(&window)) ||
        FAILED(window->get_View(&view)) || FAILED(view->GotoSlide(2, msoFalse)) ||
        FAILED(presentation->get_Slides(&slides))) {
        std::fprintf(stderr, "the host could not be driven\n");
        return 2;
    }
    int code = 0;
    {
        CComPtr<_Slide> remote;
        if (FAILED(GetCurrentSlide(application, remote))) {
            std::fprintf(stderr, "the show shows no slide\n");
            return 2;
        }
        std::size_t remoteRead = 0, localRead = 0, changeRead = 0;
        const double remoteTexts = MillisecondsEach(changes, [&] { remoteRead = ReadTexts(remote); });
        const double localTexts = MillisecondsEach(changes * 20, [&] { localRead = ReadTexts(local); });
        long sent = g_sent.load();
        changeRead = SlideChange();
        sent = g_sent.load() - sent;
        const double change = MillisecondsEach(changes, [&] { changeRead = SlideChange(); });
        // The plain unit of the queries: a call that hands out an object, and its release.
        const auto plain = [&] {
            CComPtr<_Slide> slide;
            slides->Item(CComVariant(1), &slide);
        };
        long unitSent = g_sent.load();
        plain();
        unitSent = g_sent.load() - unitSent;
        const double unit = MillisecondsEach(1000, plain);
        const double units = unitSent > 0 ? static_cast<double>(sent) / unitSent : 0;

        std::printf("slide change %.2f ms (%ld messages sent); the slide's texts %.2f ms from the host, %.3f ms in "
                    "process; a plain call and release %.3f ms (%ld messages)\n",
                    change, sent, remoteTexts, localTexts, unit, unitSent);
        std::printf("ratio %.2f 500 ms / slide change in the host (aim 1.00)\n", 500 / change);
        std::printf("ratio %.4f in-process texts / the host's texts (aim 0.0100)\n", localTexts / remoteTexts);
        std::printf("ratio %.2f as many plain calls and releases / slide change (aim 0.50)\n", units * unit / change);
        if (remoteRead != localRead || changeRead != remoteRead) {
            std::fprintf(stderr, "the queries read different texts (%zu, %zu, %zu characters)\n", remoteRead, localRead,
                         changeRead);
            code = 1;
        }
    }
    const std::vector<pid_t> hosts = Vorlane::Testing::ComServerProcesses(Win32::Root());
    view.Release();
    window.Release();
    settings.Release();
    slides.Release();
    presentation.Release();
    control.Release();
    application->Quit();
    application.Release();
    // The host writes below the root as it ends: wait for it before the root goes.
    for (const pid_t host : hosts)
        Vorlane::Testing::ProcessEndsWithin(host, 10000);
    return code;
}

} // namespace

int main()
{
    const Vorlane::Testing::ScratchFolder folder("vorlane-toc-bench");
    if (folder.Path().empty())
        return 2;
    ::setenv("VORLANE_ROOT", folder.Path().c_str(), 1);
    const char* text = std::getenv("VORLANE_BENCH_CHANGES");
    const int changes = text && std::atoi(text) > 0 ? std::atoi(text) : 30;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const int code = Run(changes);
    CoUninitialize();
    return code;
}
