// The slide show: its window object and view, the show's window (a topmost
// popup, or a captioned window for a show browsed in a window) with its keys
// and clicks, the main window, and the painting of slides.

#include "platform/outside/powerpoint/host/application.h"
#include "platform/outside/powerpoint/host/bar_strip.h"

#include "platform/ui/ui.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace PowerPointHost {

using namespace PowerPoint;

namespace {

log4cxx::LoggerPtr SlideShowLog() { return log4cxx::Logger::getLogger("PowerPointHost.SlideShow"); }

constexpr wchar_t kShowClass[] = L"VorlaneSlideShowWindow";
constexpr wchar_t kMainClass[] = L"VorlanePresentationHost";

// A client may hold this view after its show has ended or another has begun. Each member therefore
// asks Running whether the current show still belongs to this view's window, and without an
// injected fault fails with E_FAIL when it doesn't.
class SlideShowViewObject : public Dual<SlideShowView> {
public:
    // keep is the window object's IDispatch: the view keeps it alive.
    SlideShowViewObject(IUnknown* outer, const PowerPoint::SlideShowWindow* window, IDispatch* keep)
        : Dual(outer), m_keep(keep), m_window(window)
    {
    }
    HRESULT STDMETHODCALLTYPE get_CurrentShowPosition(LONG* out) override
    {
        const SlideShow* show = Running();
        // This covers a view whose show is gone. A null out or an injected fault goes on to
        // GetValue instead. On the end screen the position reported is one past the last slide.
        if (out && !show && !FindFault(nullptr, L"SlideShowView", L"CurrentShowPosition")) {
            *out = 0;
            return E_FAIL;
        }
        return GetValue<LONG>(nullptr, L"SlideShowView", L"CurrentShowPosition", out, show ? show->position : 0);
    }
    HRESULT STDMETHODCALLTYPE get_Slide(_Slide** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // An injected fault is answered before the show is looked at, so it takes effect even when
        // none is running.
        if (const Fault* fault = FindFault(nullptr, L"SlideShowView", L"Slide"))
            return fault->noObject ? S_OK : fault->hr;
        const SlideShow* show = Running();
        if (!show)
            return E_FAIL;
        const auto& data = show->presentation->Data();
        if (show->position < 1 || static_cast<std::size_t>(show->position) > data->slides.size())
            return E_FAIL; // the end screen shows no slide
        // Positions count from 1 and the vector from 0: position 3 is slides[2].
        return CreateSlideObject(Ref<SlideData>{data, &data->slides[show->position - 1]}, show->position, out);
    }
    HRESULT STDMETHODCALLTYPE Next() override { return Call(L"Next", [] { return TheApplication()->Next(); }); }
    HRESULT STDMETHODCALLTYPE Previous() override
    {
        return Call(L"Previous", [] { return TheApplication()->Previous(); });
    }
    // The second argument is accepted and ignored; whichever value it has, GotoSlide starts the
    // slide at its first click.
    HRESULT STDMETHODCALLTYPE GotoSlide(LONG index, LONG) override
    {
        return Call(L"GotoSlide", [index] { return TheApplication()->GotoSlide(index); });
    }
    HRESULT STDMETHODCALLTYPE Exit() override { return Call(L"Exit", [] { return TheApplication()->ExitShow(); }); }

private:
    // Compares addresses and doesn't dereference m_window.
    const SlideShow* Running() const
    {
        const SlideShow* show = TheApplication() ? TheApplication()->Show() : nullptr;
        return show && show->object.p == m_window ? show : nullptr;
    }
    // The shared path of the view's actions: first an injected fault, then the check for a running
    // show, then the action. A fault with noObject reports S_OK without carrying out the call.
    template <class F>
    HRESULT Call(const wchar_t* member, F call)
    {
        if (const Fault* fault = FindFault(nullptr, L"SlideShowView", member))
            return fault->noObject ? S_OK : fault->hr;
        return Running() ? call() : E_FAIL;
    }

    // Because this reference keeps the window object alive, its address can't be reused for a
    // later show's window while the view exists, which the comparison in Running depends on.
    CComPtr<IDispatch> m_keep;
    const PowerPoint::SlideShowWindow* m_window;
};

// The object handed to clients for a running show. It can outlive the show, since clients hold
// their own references; HWND then yields 0, while the presentation is still at hand through
// m_presentation.
class SlideShowWindowObject : public Dual<PowerPoint::SlideShowWindow> {
public:
    SlideShowWindowObject(IUnknown* outer, _Presentation* presentation) : Dual(outer), m_presentation(presentation) {}
    HRESULT STDMETHODCALLTYPE get_View(SlideShowView** out) override
    {
        // this goes in twice: as the identity the view compares with, and as the IDispatch it
        // holds a reference to.
        return GetObject<SlideShowViewObject>(nullptr, L"SlideShowWindow", L"View", out, this,
                                              static_cast<IDispatch*>(this));
    }
    HRESULT STDMETHODCALLTYPE get_HWND(LONG* out) override
    {
        const SlideShow* show = Running();
        return GetValue<LONG>(nullptr, L"SlideShowWindow", L"HWND", out, show ? HandleValue(show->window) : 0);
    }
    HRESULT STDMETHODCALLTYPE get_Presentation(_Presentation** out) override
    {
        return GetExisting<_Presentation>(nullptr, L"SlideShowWindow", L"Presentation", out, m_presentation.p);
    }
private:
    const SlideShow* Running() const
    {
        const SlideShow* show = TheApplication() ? TheApplication()->Show() : nullptr;
        return show && show->object.p == this ? show : nullptr;
    }

    CComPtr<_Presentation> m_presentation;
};

} // namespace

HRESULT CreateSlideShowWindowObject(_Presentation* presentation, PowerPoint::SlideShowWindow** object)
{
    return Com::CreateInstance<SlideShowWindowObject>(object, presentation);
}

// --- the show -----------------------------------------------------------------

CComVariant ApplicationObject::ShowWindowArgument() const
{
    // Without a show the argument is still a VT_DISPATCH, with a null pointer, so handlers receive
    // the same type either way.
    CComVariant value;
    value.vt = VT_DISPATCH;
    value.pdispVal = nullptr;
    if (m_show && m_show->object) {
        value.pdispVal = m_show->object.p;
        // The variant releases its pointer when it is destroyed, so the reference has to be taken
        // by hand here.
        value.pdispVal->AddRef();
    }
    return value;
}

// Starts the show, or returns the window object of the one already running for this presentation
// without moving its position. A show of another presentation is ended first, with its end event.
HRESULT ApplicationObject::RunShow(PresentationObject* presentation, PowerPoint::SlideShowWindow** out)
{
    if (presentation->Closed())
        return E_FAIL;
    if (m_show) {
        if (m_show->presentation.p != presentation)
            EndShow(true);
        else
            return GetExisting<PowerPoint::SlideShowWindow>(nullptr, L"SlideShowSettings", L"Run", out,
                                                           m_show->object.p);
    }
    if (presentation->Data()->slides.empty())
        return E_FAIL; // nothing to show
    auto show = std::make_unique<SlideShow>();
    show->presentation = presentation;
    show->type = presentation->ShowType();
    if (FAILED(CreateSlideShowWindowObject(presentation, &show->object)))
        return E_OUTOFMEMORY;
    // The window is made before m_show is set, so a failure drops the local show and leaves no
    // half-made one behind.
    show->window = CreateShowWindow(m_showMonitor, show->type);
    if (!show->window) {
        LOG4CXX_ERROR(SlideShowLog(), "RunShow(): the show's window could not be made");
        return E_FAIL;
    }
    m_show = std::move(show);
    LOG4CXX_INFO(SlideShowLog(), "RunShow(): " << m_show->presentation->Data()->slides.size() << " slides");
    // m_show is in place by now, so the paint that UpdateWindow forces finds the show and draws
    // the slide instead of black. The slide is on screen before the first event goes out.
    ShowWindow(m_show->window, SW_SHOW);
    SetActiveWindow(m_show->window);
    SetForegroundWindow(m_show->window);
    UpdateWindow(m_show->window);
    Repaint();
    // A handler of the begin event may end this show or start another. keep holds the window
    // object through that, and the comparison below withholds the slide event when the show has
    // changed.
    CComPtr<PowerPoint::SlideShowWindow> keep(m_show->object.p);
    Fire(kSlideShowBegin, {ShowWindowArgument()});
    if (m_show && m_show->object.p == keep.p)
        Fire(kSlideShowNextSlide, {ShowWindowArgument()});
    *out = keep.Detach();
    return S_OK;
}

// For callers that have already set the position. UpdateWindow paints at once, so handlers of the
// event find the new slide on the screen.
void ApplicationObject::FireNextSlide()
{
    Repaint();
    if (m_show)
        UpdateWindow(m_show->window);
    Fire(kSlideShowNextSlide, {ShowWindowArgument()});
}

// Uses up the slide's click steps, then moves on a slide, then shows the end screen, then ends the
// show. On the last of 3 slides with clicks="2", two calls raise click events, the third moves to
// position 4 and the fourth ends the show.
HRESULT ApplicationObject::Next()
{
    if (!m_show)
        return E_FAIL;
    const auto& slides = m_show->presentation->Data()->slides;
    const LONG count = static_cast<LONG>(slides.size());
    // The test of position has to come first: on the end screen position - 1 equals count, which
    // is past the end of slides.
    if (m_show->position <= count && m_show->click < slides[m_show->position - 1].clicks) {
        ++m_show->click;
        // The second argument of the click event is a null object; no effect is described.
        CComVariant effect;
        effect.vt = VT_DISPATCH;
        effect.pdispVal = nullptr;
        Fire(kSlideShowNextClick, {ShowWindowArgument(), effect});
        return S_OK;
    }
    if (m_show->position > count) {
        EndShow(true);
        return S_OK;
    }
    ++m_show->position;
    // Click steps belong to a slide, so each change of position starts them again.
    m_show->click = 0;
    if (m_show->position > count) {
        Repaint(); // the black end screen: no slide, no event
        return S_OK;
    }
    FireNextSlide();
    return S_OK;
}

// Goes back a whole slide whatever the click count. On the first slide it succeeds without an
// event.
HRESULT ApplicationObject::Previous()
{
    if (!m_show)
        return E_FAIL;
    const LONG count = static_cast<LONG>(m_show->presentation->Data()->slides.size());
    if (m_show->position <= 1)
        return S_OK;
    // From the end screen of 3 slides, position 4 gives min(3, 3) and returns to the last slide.
    m_show->position = std::min(m_show->position - 1, count);
    m_show->click = 0;
    FireNextSlide();
    return S_OK;
}

// Accepts 1 to count, so the end screen can't be reached this way. Going to the slide already
// shown still resets its clicks and raises the event.
HRESULT ApplicationObject::GotoSlide(LONG index)
{
    if (!m_show)
        return E_FAIL;
    const LONG count = static_cast<LONG>(m_show->presentation->Data()->slides.size());
    if (index < 1 || index > count)
        return E_INVALIDARG;
    m_show->position = index;
    m_show->click = 0;
    FireNextSlide();
    return S_OK;
}

HRESULT ApplicationObject::ExitShow()
{
    if (!m_show)
        return E_FAIL;
    EndShow(true);
    return S_OK;
}

// fire tells whether clients hear of the end; the window is taken down either way.
void ApplicationObject::EndShow(bool fire)
{
    if (!m_show)
        return;
    // m_show is emptied before anything else happens. Messages sent while the window is destroyed
    // then find no show, and a nested call returns at the check above.
    std::unique_ptr<SlideShow> ended = std::move(m_show);
    HWND window = ended->window;
    ended->window = nullptr;
    // The window may already have been destroyed by other means.
    if (IsWindow(window))
        DestroyWindow(window);
    Repaint();
    LOG4CXX_INFO(SlideShowLog(), "EndShow(): the show ended");
    // The event comes last, when the host's own state is settled, so a handler may start a new
    // show. ended keeps the presentation alive until this function returns.
    if (fire) {
        CComVariant presentation;
        presentation.vt = VT_DISPATCH;
        presentation.pdispVal = static_cast<_Presentation*>(ended->presentation.p);
        // Matches the release the variant makes when it is destroyed.
        presentation.pdispVal->AddRef();
        Fire(kSlideShowEnd, {presentation});
    }
}

// --- windows -----------------------------------------------------------------

namespace {

void FillColour(HDC dc, const RECT& rect, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

void DrawLine(HDC dc, const std::wstring& text, RECT rect, int height, int weight, COLORREF colour, UINT format)
{
    HFONT font = CreateFont(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0, L"Sans");
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    SetBkMode(dc, TRANSPARENT);
    // Works on a copy because line breaks are rewritten: the vertical tab and the carriage return
    // of a slide's text become newlines, so "One\vtwo" is drawn on two lines unless format asks
    // for a single one.
    std::wstring shown = text;
    for (wchar_t& c : shown)
        if (c == L'\v' || c == L'\r')
            c = L'\n';
    DrawText(dc, shown.c_str(), static_cast<int>(shown.size()), &rect, format);
    // The font must be out of the device context before it is deleted, as GDI doesn't delete an
    // object that is still selected.
    SelectObject(dc, old);
    DeleteObject(font);
}

// Converts slide coordinates to pixels inside rect: at a scaleX of 2, a left of 36 lands 72 pixels
// from rect.left. The same font height serves all shapes, whatever their size.
void PaintShapes(HDC dc, const RECT& rect, float scaleX, float scaleY, const std::vector<ShapeData>& shapes,
                 int fontHeight)
{
    for (const ShapeData& shape : shapes) {
        RECT box{rect.left + static_cast<LONG>(shape.left * scaleX), rect.top + static_cast<LONG>(shape.top * scaleY),
                 rect.left + static_cast<LONG>((shape.left + shape.width) * scaleX),
                 rect.top + static_cast<LONG>((shape.top + shape.height) * scaleY)};
        // PaintSlide draws the title itself, in a band at the top.
        if (shape.kind == ShapeKind::Title)
            continue;
        if (shape.kind == ShapeKind::Group) {
            // Members are placed by the slide's coordinates, not relative to their group, so rect
            // and scales go on unchanged.
            PaintShapes(dc, rect, scaleX, scaleY, shape.items, fontHeight);
            continue;
        }
        // What stands for the shape on screen: a table's cells follow its own text, so cells a and
        // b add " a b"; a chart gives its title and a picture its alternative text in brackets.
        std::wstring text = shape.text;
        if (shape.kind == ShapeKind::Table)
            for (const ShapeData& cell : shape.cells)
                text += L" " + cell.text;
        else if (shape.kind == ShapeKind::Chart)
            text = shape.chart.title.text;
        else if (shape.kind == ShapeKind::Picture)
            text = L"[" + shape.alternativeText + L"]";
        DrawLine(dc, text, box, fontHeight, FW_NORMAL, RGB(0xF0, 0xF0, 0xF0), DT_LEFT | DT_WORDBREAK);
    }
}

LRESULT ShowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ApplicationObject* application = TheApplication();
    switch (message) {
    // BeginPaint and EndPaint have to run even when there is no show, because they mark the window
    // as painted; without them Windows would keep sending WM_PAINT.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        const SlideShow* show = application ? application->Show() : nullptr;
        // A window that isn't the current show's, for example while it is being created, is filled
        // with black.
        if (show && show->window == window)
            PaintSlide(dc, client, show->presentation->Data().get(), application->ShownSlide(), show->position);
        else
            FillColour(dc, client, RGB(0, 0, 0));
        EndPaint(window, &paint);
        return 0;
    }
    // Painting covers the whole client area, so erasing first would just cause flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_KEYDOWN:
        if (!application || !application->Show())
            return 0;
        switch (wParam) {
        case VK_RIGHT:
        case VK_DOWN:
        case VK_SPACE:
        case VK_NEXT:
        case VK_RETURN:
        case 'N':
            application->Next();
            break;
        case VK_LEFT:
        case VK_UP:
        case VK_PRIOR:
        case VK_BACK:
        case 'P':
            application->Previous();
            break;
        case VK_HOME:
            application->GotoSlide(1);
            break;
        case VK_END:
            // RunShow refuses a presentation without slides, and GotoSlide checks the index once
            // more.
            application->GotoSlide(static_cast<LONG>(application->Show()->presentation->Data()->slides.size()));
            break;
        case VK_ESCAPE:
            application->ExitShow();
            break;
        default:
            break;
        }
        return 0;
    case WM_LBUTTONDOWN:
        if (application && application->Show())
            application->Next();
        return 0;
    // The current show's window is closed through ExitShow, so clients get the end event; EndShow
    // destroys the window on that path. A window without a show is destroyed directly.
    case WM_CLOSE:
        if (application && application->Show() && application->Show()->window == window)
            application->ExitShow();
        else
            DestroyWindow(window);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

LRESULT MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ApplicationObject* application = TheApplication();
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        FillColour(dc, client, RGB(0xE8, 0xE8, 0xE8));
        RECT strip{client.left, client.top, client.right, client.top + kBarStripHeight};
        PaintBarStrip(dc, strip);
        RECT slide{client.left + 8, strip.bottom + 8, client.right - 8, client.bottom - 8};
        const PresentationObject* active = application ? application->Active() : nullptr;
        // An empty rectangle, in a window made very small, or a slide size of zero would leave
        // nothing to fit or divide by zero below.
        if (active && slide.right > slide.left && slide.bottom > slide.top && active->Data()->width > 0 &&
            active->Data()->height > 0) {
            // The slide's shape, centred in the space below the strip.
            const float aspect = active->Data()->width / active->Data()->height;
            const LONG width = slide.right - slide.left, height = slide.bottom - slide.top;
            // The side with room to spare is trimmed evenly. With a 4:3 slide, a space of 900 x
            // 540 gives a width of 720 moved in by 90, and one of 600 x 600 a height of 450 moved
            // down by 75.
            if (width > height * aspect) {
                const LONG fitted = static_cast<LONG>(height * aspect);
                slide.left += (width - fitted) / 2;
                slide.right = slide.left + fitted;
            } else {
                const LONG fitted = static_cast<LONG>(width / aspect);
                slide.top += (height - fitted) / 2;
                slide.bottom = slide.top + fitted;
            }
            const SlideShow* show = application->Show();
            PaintSlide(dc, slide, active->Data().get(), application->ShownSlide(), show ? show->position : 1);
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN: {
        // The halves of lParam are signed coordinates; the casts turn 0xFFFF into -1 rather than
        // 65535.
        const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (point.y < kBarStripHeight)
            ClickBarStrip(point);
        return 0;
    }
    case WM_CLOSE:
        // Closing the window ends the host, as Quit does.
        if (application)
            application->Quit();
        // Ends the message loop of this thread also when there is no application object to quit.
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProc(window, message, wParam, lParam);
    }
}

bool RegisterClasses()
{
    // Runs once, on the first call from either window creator, as a second registration of the
    // same class name would fail. The result is kept, so a failure isn't tried again.
    static const bool registered = [] {
        WNDCLASSEXW show{};
        show.cbSize = sizeof show;
        show.lpfnWndProc = ShowProc;
        show.lpszClassName = kShowClass;
        show.hCursor = LoadCursor(nullptr, IDC_ARROW);
        // Starts from the show's class, so the size and cursor set above carry over.
        WNDCLASSEXW main = show;
        main.lpfnWndProc = MainProc;
        main.lpszClassName = kMainClass;
        return RegisterClassEx(&show) != 0 && RegisterClassEx(&main) != 0;
    }();
    return registered;
}

struct MonitorList {
    std::vector<RECT> rects;
};

// data is the MonitorList that CreateShowWindow passes in. The order of enumeration becomes the
// monitor index, and TRUE asks for the next monitor.
BOOL AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfo(monitor, &info))
        reinterpret_cast<MonitorList*>(data)->rects.push_back(info.rcMonitor);
    return TRUE;
}

} // namespace

// Draws for both the show's window and the preview in the main window. A null slide or
// presentation stands for the end screen.
void PaintSlide(HDC dc, const RECT& rect, const PresentationData* presentation, const SlideData* slide, LONG number)
{
    if (!slide || !presentation) {
        FillColour(dc, rect, RGB(0, 0, 0));
        RECT line{rect.left, rect.top + 8, rect.right, rect.top + 40};
        DrawLine(dc, L"End of slide show, click to exit.", line, 16, FW_NORMAL, RGB(0x90, 0x90, 0x90),
                 DT_CENTER | DT_SINGLELINE);
        return;
    }
    FillColour(dc, rect, slide->background);
    // A script may give a size of zero or less; the default size replaces it before the divisions
    // below.
    const float width = presentation->width > 0 ? presentation->width : 720;
    const float height = presentation->height > 0 ? presentation->height : 540;
    // The two axes scale separately, so a rect of another shape stretches the layout. Callers that
    // want the slide's proportions fit the rect first, as MainProc does.
    const float scaleX = static_cast<float>(rect.right - rect.left) / width;
    const float scaleY = static_cast<float>(rect.bottom - rect.top) / height;
    // The title in a band at the top, one line per line break.
    const int titleHeight = std::max(10, static_cast<int>(32 * scaleY));
    // The band ignores the place and size given in the script. At 768 pixels for 540 units scaleY
    // is about 1.42, which makes the title's font 45 pixels high.
    const ShapeData* title = slide->Title();
    RECT titleBox{rect.left + 16, rect.top + static_cast<LONG>(12 * scaleY), rect.right - 16,
                  rect.top + static_cast<LONG>(140 * scaleY)};
    DrawLine(dc, title ? title->text : L"Slide " + std::to_wstring(number), titleBox, titleHeight, FW_BOLD,
             RGB(0xFF, 0xFF, 0xFF), DT_CENTER);
    // The lower bound of 8 keeps text from shrinking to nothing in a small preview.
    PaintShapes(dc, rect, scaleX, scaleY, slide->shapes, std::max(8, static_cast<int>(20 * scaleY)));
    // A band whose width follows the slide number, so that every slide differs.
    RECT band{rect.left, rect.bottom - std::max<LONG>(6, (rect.bottom - rect.top) / 40),
              rect.left + (rect.right - rect.left) * std::min<LONG>(number, 20) / 20, rect.bottom};
    // On a rect 1000 pixels wide slide 5 gets a band of 250; from slide 20 on it spans the full
    // width.
    FillColour(dc, band, RGB(0xFF, 0xC0, 0x20));
}

// Creates the window hidden; RunShow shows it once the show is registered. monitor counts from 0
// in the order of enumeration, and an index outside the list falls back to the primary monitor, or
// to 1024 x 768 if that can't be queried.
HWND CreateShowWindow(LONG monitor, LONG type)
{
    if (!RegisterClasses())
        return nullptr;
    MonitorList monitors;
    EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&monitors));
    RECT area{0, 0, 1024, 768};
    if (monitor >= 0 && static_cast<std::size_t>(monitor) < monitors.rects.size()) {
        area = monitors.rects[monitor];
    } else {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info))
            area = info.rcMonitor;
    }
    if (type == ppShowTypeWindow) {
        // Three quarters of the monitor, centred: on 1920 x 1080 the window is 1440 x 810 at an
        // offset of 240 and 135, since a sixth of the window equals an eighth of the monitor.
        const LONG width = (area.right - area.left) * 3 / 4, height = (area.bottom - area.top) * 3 / 4;
        return CreateWindowEx(0, kShowClass, L"Slide Show", WS_OVERLAPPEDWINDOW, area.left + width / 6,
                              area.top + height / 6, width, height, nullptr, nullptr, nullptr, nullptr);
    }
    return CreateWindowEx(WS_EX_TOPMOST, kShowClass, L"Slide Show", WS_POPUP, area.left, area.top,
                          area.right - area.left, area.bottom - area.top, nullptr, nullptr, nullptr, nullptr);
}

// The style doesn't include WS_VISIBLE, so the caller has to show the window. Null means that the
// classes or the window could not be made.
HWND CreateMainWindow()
{
    if (!RegisterClasses())
        return nullptr;
    return CreateWindowEx(0, kMainClass, L"Presentation host", WS_OVERLAPPEDWINDOW, 40, 40, 960, 640, nullptr,
                          nullptr, nullptr, nullptr);
}

} // namespace PowerPointHost
