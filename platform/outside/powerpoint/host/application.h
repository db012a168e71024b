#pragma once
// The host's application object: the one instance of the application class,
// its open presentations, the running slide show, the application events,
// the main window and the control interface.

#include "platform/outside/powerpoint/host/event_point.h"
#include "platform/outside/powerpoint/host/model_base.h"
#include "platform/gdi/gdi_types.h"
#include "platform/ui/ui_types.h"

#include <functional>
#include <memory>
#include <vector>

namespace PowerPointHost {

class ApplicationObject;

class PresentationObject : public Dual<PowerPoint::_Presentation> {
public:
    PresentationObject(IUnknown* outer, std::shared_ptr<const PresentationData> data);

    HRESULT STDMETHODCALLTYPE get_Slides(PowerPoint::Slides** out) override;
    HRESULT STDMETHODCALLTYPE get_PageSetup(PowerPoint::PageSetup** out) override;
    HRESULT STDMETHODCALLTYPE get_SlideShowWindow(PowerPoint::SlideShowWindow** out) override;
    HRESULT STDMETHODCALLTYPE get_SlideShowSettings(PowerPoint::SlideShowSettings** out) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_FullName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE Close() override;

    const std::shared_ptr<const PresentationData>& Data() const { return m_data; }
    Ref<PresentationData> Root() const { return Ref<PresentationData>{m_data, m_data.get()}; }
    bool Closed() const { return m_closed; }
    void MarkClosed() { m_closed = true; }
    LONG ShowType() const { return m_showType; }
    void SetShowType(LONG type) { m_showType = type; }

private:
    std::shared_ptr<const PresentationData> m_data;
    bool m_closed = false;
    LONG m_showType = PowerPoint::ppShowTypeSpeaker;
};

// The running show: its presentation, window and position (1..count, or
// count + 1 for the black end screen).
struct SlideShow {
    CComPtr<PresentationObject> presentation;
    CComPtr<PowerPoint::SlideShowWindow> object;
    HWND window = nullptr;
    LONG position = 1;
    int click = 0; // click steps done on the slide
    LONG type = PowerPoint::ppShowTypeSpeaker;
};

struct HostOptions {
    bool embedding = false;
    bool noAddIns = false;
};

// The one application; null before the host made it or after it ended.
ApplicationObject* TheApplication();

class ApplicationObject : public Com::UnknownImpl,
                          public Com::TypeInfoDispatch<PowerPoint::_Application>,
                          public EventPointContainer {
public:
    static constexpr bool kAggregatable = false;
    ApplicationObject(IUnknown* outer, HostOptions options);
    ~ApplicationObject() override;
    HRESULT FinalConstruct() override;

    // _Application
    HRESULT STDMETHODCALLTYPE get_Presentations(PowerPoint::Presentations** out) override;
    HRESULT STDMETHODCALLTYPE get_ActivePresentation(PowerPoint::_Presentation** out) override;
    HRESULT STDMETHODCALLTYPE get_ActiveWindow(PowerPoint::DocumentWindow** out) override;
    HRESULT STDMETHODCALLTYPE get_Version(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_Build(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_HWND(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Visible(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Visible(LONG visible) override;
    HRESULT STDMETHODCALLTYPE Quit() override;
    HRESULT STDMETHODCALLTYPE get_CommandBars(Office::CommandBars** out) override;

    // Presentations: from a script file, or a new one from a script's text.
    HRESULT OpenFile(const std::wstring& path, PowerPoint::_Presentation** out);
    HRESULT OpenScriptText(const std::string& xml, PowerPoint::_Presentation** out);
    HRESULT ClosePresentation(PresentationObject* presentation);
    const std::vector<CComPtr<PresentationObject>>& Presentations() const { return m_presentations; }
    PresentationObject* Active() const;

    // The show
    HRESULT RunShow(PresentationObject* presentation, PowerPoint::SlideShowWindow** out);
    const SlideShow* Show() const { return m_show.get(); }
    HRESULT Next();
    HRESULT Previous();
    HRESULT GotoSlide(LONG index);
    HRESULT ExitShow();
    void SelectShowMonitor(LONG index) { m_showMonitor = index; }
    LONG ShowMonitor() const { return m_showMonitor; }

    // Events, to every sink; objects go as IDispatch.
    void Fire(DISPID id, const std::vector<CComVariant>& args);
    EventPoint& Events() { return m_events; }

    HWND MainWindow() const { return m_main; }
    bool Embedding() const { return m_options.embedding; }
    bool EverVisible() const { return m_everVisible; }
    bool Quitting() const { return m_quitting; }
    const HostOptions& Options() const { return m_options; }
    // The slide the main window and the show window paint.
    const SlideData* ShownSlide() const;
    void Repaint();
    // The outside references now: the application's count beyond the host's own.
    ULONG References();

    // Runs before the windows go, when the host ends (add-ins disconnect).
    std::function<void()> onShutdown;
    // The control interface and the command bars, made by their own files.
    CComPtr<IUnknown> control;
    CComPtr<Office::CommandBars> commandBars;

protected:
    void* FindInterface(REFIID iid) override;

private:
    // Opens data and fires event (PresentationOpen or NewPresentation).
    HRESULT OpenData(std::shared_ptr<PresentationData> data, DISPID event, PowerPoint::_Presentation** out);
    void EndShow(bool fire);
    void FireNextSlide();
    CComVariant ShowWindowArgument() const;

    HostOptions m_options;
    EventPoint m_events;
    std::vector<CComPtr<PresentationObject>> m_presentations;
    std::unique_ptr<SlideShow> m_show;
    HWND m_main = nullptr;
    bool m_visible = false;
    bool m_everVisible = false;
    bool m_quitting = false;
    LONG m_showMonitor = -1;
};

// The show's window object (its view made from it), made by slide_show.cpp.
HRESULT CreateSlideShowWindowObject(PowerPoint::_Presentation* presentation, PowerPoint::SlideShowWindow** object);
// Makes the show's window on the chosen monitor (type 2: a captioned window).
HWND CreateShowWindow(LONG monitor, LONG type);
// The main window: the current slide and the command bars.
HWND CreateMainWindow();
// Paints slide (null: the black end screen) into rect.
void PaintSlide(HDC dc, const RECT& rect, const PresentationData* presentation, const SlideData* slide, LONG number);

LONG HandleValue(HWND window);

} // namespace PowerPointHost
