/*
 * Implements the host's application object and the presentation, window and show settings objects
 * reached from it, all answering from data parsed out of scripts. OpenFile and OpenScriptText
 * parse a script into PresentationData, and OpenData wraps that in a PresentationObject, adds it
 * to m_presentations and fires the events. The last entry of that list is the active presentation,
 * on which the version, the window title and the slide on view depend. The smaller objects hold
 * little state and go through TheApplication(), so they need a living application. Many members
 * ask FindFault first, and a fault found there replaces the normal answer.
 */
#include "platform/outside/powerpoint/host/application.h"

#include "platform/com/bstr.h"
#include "platform/ui/ui.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>


namespace PowerPointHost {

using namespace PowerPoint;

namespace {

log4cxx::LoggerPtr ApplicationLog() { return log4cxx::Logger::getLogger("PowerPointHost.Application"); }

// A plain pointer without a reference: it does not keep the application alive. The constructor
// sets it and the destructor clears it.
ApplicationObject* g_application = nullptr;

// Builds an event argument. The reference from QueryInterface passes to the variant, which
// releases it when destroyed. A null object still gives a VT_DISPATCH value, with a null pointer,
// so a sink sees the type it expects.
CComVariant DispatchArgument(IUnknown* object)
{
    CComVariant value;
    value.vt = VT_DISPATCH;
    value.pdispVal = nullptr;
    if (object)
        object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&value.pdispVal));
    return value;
}

// Stores nothing itself: each call reads the application's current list, so an object obtained
// earlier also sees presentations opened or closed since.
class PresentationsObject : public Dual<PowerPoint::Presentations> {
public:
    explicit PresentationsObject(IUnknown* outer) : Dual(outer) {}
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override
    {
        return GetValue<LONG>(nullptr, L"Presentations", L"Count", out,
                              static_cast<LONG>(TheApplication()->Presentations().size()));
    }
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, _Presentation** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        const auto& open = TheApplication()->Presentations();
        // Zero-based position filled in by CollectionIndex, as open[at] requires.
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, open.size(), at); FAILED(hr))
            return hr;
        return GetExisting<_Presentation>(nullptr, L"Presentations", L"Item", out, open[at].p);
    }
    HRESULT STDMETHODCALLTYPE Open(BSTR fileName, LONG, LONG, LONG, _Presentation** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // A fault with noObject reports success while *out stays null, so the caller gets S_OK and
        // no object; any other fault returns its own error code. The same pattern recurs in the
        // other members that return objects.
        if (const Fault* fault = FindFault(nullptr, L"Presentations", L"Open"))
            return fault->noObject ? S_OK : fault->hr;
        // Built from pointer and length, since a BSTR carries its own length. For a null BSTR
        // SysStringLen gives 0, so the path becomes an empty string.
        return TheApplication()->OpenFile(std::wstring(fileName ? fileName : L"", SysStringLen(fileName)), out);
    }
};

// Not tied to a presentation: get_Presentation answers with the one active at the time of the
// call, which may differ from the one active when this object was made.
class DocumentWindowObject : public Dual<DocumentWindow> {
public:
    explicit DocumentWindowObject(IUnknown* outer) : Dual(outer) {}
    HRESULT STDMETHODCALLTYPE get_HWND(LONG* out) override
    {
        return GetValue<LONG>(nullptr, L"DocumentWindow", L"HWND", out, HandleValue(TheApplication()->MainWindow()));
    }
    HRESULT STDMETHODCALLTYPE get_Presentation(_Presentation** out) override
    {
        return GetExisting<_Presentation>(nullptr, L"DocumentWindow", L"Presentation", out,
                                          TheApplication()->Active());
    }
};

// Keeps the presentation alive through a counted reference. The show type is stored on the
// presentation and not here, so separately obtained settings objects of one presentation share it.
class SlideShowSettingsObject : public Dual<SlideShowSettings> {
public:
    SlideShowSettingsObject(IUnknown* outer, PresentationObject* presentation) : Dual(outer), m_presentation(presentation)
    {
    }
    HRESULT STDMETHODCALLTYPE Run(PowerPoint::SlideShowWindow** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (const Fault* fault = FindFault(&m_presentation->Data()->settings, L"SlideShowSettings", L"Run"))
            return fault->noObject ? S_OK : fault->hr;
        return TheApplication()->RunShow(m_presentation, out);
    }
    HRESULT STDMETHODCALLTYPE get_ShowType(LONG* out) override
    {
        return GetValue<LONG>(&m_presentation->Data()->settings, L"SlideShowSettings", L"ShowType", out,
                              m_presentation->ShowType());
    }
    HRESULT STDMETHODCALLTYPE put_ShowType(LONG type) override
    {
        // Accepts the whole range from speaker to kiosk, both ends included; other values leave
        // the stored type unchanged.
        if (type < ppShowTypeSpeaker || type > ppShowTypeKiosk)
            return E_INVALIDARG;
        m_presentation->SetShowType(type);
        return S_OK;
    }

private:
    CComPtr<PresentationObject> m_presentation;
};

} // namespace

// Window handles carry only 32 significant bits on 64-bit Windows too, so the cast to LONG loses
// nothing.
LONG HandleValue(HWND window) { return static_cast<LONG>(reinterpret_cast<intptr_t>(window)); }

ApplicationObject* TheApplication() { return g_application; }

// --- presentation -------------------------------------------------------------

PresentationObject::PresentationObject(IUnknown* outer, std::shared_ptr<const PresentationData> data)
    : Dual(outer), m_data(std::move(data))
{
}

HRESULT PresentationObject::get_Slides(PowerPoint::Slides** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (const Fault* fault = FindFault(m_data.get(), L"Presentation", L"Slides"))
        return fault->noObject ? S_OK : fault->hr;
    // Root() passes shared ownership of the data along with the pointer, so the slides object can
    // outlive this presentation object.
    return CreateSlidesObject(Root(), out);
}

HRESULT PresentationObject::get_PageSetup(PowerPoint::PageSetup** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (const Fault* fault = FindFault(m_data.get(), L"Presentation", L"PageSetup"))
        return fault->noObject ? S_OK : fault->hr;
    return CreatePageSetupObject(Root(), out);
}

HRESULT PresentationObject::get_SlideShowWindow(PowerPoint::SlideShowWindow** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // There is at most one show for the whole application, so it is reported only if it runs this
    // very presentation; otherwise a null object goes to GetExisting.
    const SlideShow* show = TheApplication()->Show();
    const bool ours = show && show->presentation.p == this;
    return GetExisting<PowerPoint::SlideShowWindow>(m_data.get(), L"Presentation", L"SlideShowWindow", out,
                                                    ours ? show->object.p : nullptr);
}

HRESULT PresentationObject::get_SlideShowSettings(PowerPoint::SlideShowSettings** out)
{
    return GetObject<SlideShowSettingsObject>(m_data.get(), L"Presentation", L"SlideShowSettings", out, this);
}

HRESULT PresentationObject::get_Name(BSTR* out) { return GetText(m_data.get(), L"Presentation", L"Name", out, m_data->name); }

HRESULT PresentationObject::get_FullName(BSTR* out)
{
    // An empty fullName means no path is known, and the plain name is given instead. OpenFile sets
    // the path; OpenScriptText does not.
    return GetText(m_data.get(), L"Presentation", L"FullName", out,
                   m_data->fullName.empty() ? m_data->name : m_data->fullName);
}

HRESULT PresentationObject::Close()
{
    if (const Fault* fault = FindFault(m_data.get(), L"Presentation", L"Close"))
        return fault->noObject ? S_OK : fault->hr;
    // ClosePresentation sets the closed mark, so a second Close on a reference still held returns
    // E_FAIL and fires no events again.
    return m_closed ? E_FAIL : TheApplication()->ClosePresentation(this);
}

// --- application --------------------------------------------------------------

ApplicationObject::ApplicationObject(IUnknown* outer, HostOptions options)
    : UnknownImpl(outer), m_options(options), m_events(*this, DIID_EApplication)
{
    AddEventPoint(&m_events);
    // Set already in the constructor, so TheApplication() works by the time FinalConstruct makes
    // the main window.
    g_application = this;
}

ApplicationObject::~ApplicationObject()
{
    // Clears the pointer only if it is still this object's, so a failed or older instance cannot
    // wipe out another one's entry.
    if (g_application == this)
        g_application = nullptr;
}

// The window has to exist before put_Visible, which shows it. When started for embedding the host
// stays hidden until a client sets Visible.
HRESULT ApplicationObject::FinalConstruct()
{
    SetTypeInfo(HostTypeInfo(Com::IidOf<_Application>()));
    m_main = CreateMainWindow();
    if (!m_main) {
        LOG4CXX_ERROR(ApplicationLog(), "FinalConstruct(): the main window could not be made");
        return E_FAIL;
    }
    if (!m_options.embedding)
        put_Visible(msoTrue);
    return S_OK;
}

void* ApplicationObject::FindInterface(REFIID iid)
{
    // The result is a void pointer, so each branch first casts to the exact interface; a bare this
    // could point at the wrong base.
    if (IsEqualIID(iid, Com::IidOf<_Application>()) || IsEqualIID(iid, IID_IDispatch))
        return static_cast<_Application*>(this);
    if (IsEqualIID(iid, IID_IConnectionPointContainer))
        return static_cast<IConnectionPointContainer*>(this);
    if (control && IsEqualIID(iid, Com::IidOf<IPowerPointHostControl>())) {
        void* found = nullptr;
        // The control is aggregated: its interface counts on this object.
        if (SUCCEEDED(control->QueryInterface(iid, &found)) && found) {
            // QueryInterface has already counted the pointer. That count is given back so that
            // this branch, like the casts above, returns an uncounted pointer; the control member
            // keeps the object alive.
            static_cast<IUnknown*>(found)->Release();
            return found;
        }
    }
    return nullptr;
}

// AddRef returns the count including its own temporary reference, so one less is the count before
// the call: with 3 references held it returns 4, and the result is 3.
ULONG ApplicationObject::References()
{
    _Application* self = this;
    const ULONG count = self->AddRef();
    self->Release();
    return count - 1;
}

HRESULT ApplicationObject::get_Presentations(PowerPoint::Presentations** out)
{
    return GetObject<PresentationsObject>(nullptr, L"Application", L"Presentations", out);
}

// The presentation opened last is the active one. After opening A and then B it is B; closing B
// makes it A again, while closing A leaves B active.
PresentationObject* ApplicationObject::Active() const
{
    return m_presentations.empty() ? nullptr : m_presentations.back().p;
}

HRESULT ApplicationObject::get_ActivePresentation(_Presentation** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (const Fault* fault = FindFault(nullptr, L"Application", L"ActivePresentation"))
        return fault->noObject ? S_OK : fault->hr;
    if (!Active())
        return E_FAIL; // nothing open
    *out = Active();
    (*out)->AddRef();
    return S_OK;
}

HRESULT ApplicationObject::get_ActiveWindow(DocumentWindow** out)
{
    // With nothing open the answer is E_FAIL, unless a fault is set for this member; then the call
    // goes on to GetObject, which receives the same names.
    if (out && !Active() && !FindFault(nullptr, L"Application", L"ActiveWindow")) {
        *out = nullptr;
        return E_FAIL;
    }
    return GetObject<DocumentWindowObject>(nullptr, L"Application", L"ActiveWindow", out);
}

HRESULT ApplicationObject::get_Version(BSTR* out)
{
    const PresentationObject* active = Active();
    // The two branches differ in type, so the result is a temporary optional, whose life the const
    // reference extends to the end of the function. The version follows the active presentation
    // and can change as presentations open and close.
    const auto& version = active ? active->Data()->version : std::nullopt;
    return GetText(nullptr, L"Application", L"Version", out, version ? *version : std::wstring(L"16.0"));
}

HRESULT ApplicationObject::get_Build(BSTR* out)
{
    const PresentationObject* active = Active();
    const auto& build = active ? active->Data()->build : std::nullopt;
    return GetText(nullptr, L"Application", L"Build", out, build ? *build : std::wstring(L"10000"));
}

HRESULT ApplicationObject::get_HWND(LONG* out)
{
    return GetValue<LONG>(nullptr, L"Application", L"HWND", out, HandleValue(m_main));
}

HRESULT ApplicationObject::get_Visible(LONG* out)
{
    return GetValue<LONG>(nullptr, L"Application", L"Visible", out, m_visible ? msoTrue : msoFalse);
}

HRESULT ApplicationObject::put_Visible(LONG visible)
{
    // Any value but msoFalse shows the window, and get_Visible then reports msoTrue: after setting
    // 1 a client reads back -1.
    m_visible = visible != msoFalse;
    // Stays true once set, even when the window is hidden again.
    m_everVisible = m_everVisible || m_visible;
    ShowWindow(m_main, m_visible ? SW_SHOW : SW_HIDE);
    return S_OK;
}

HRESULT ApplicationObject::Quit()
{
    // Later calls succeed without posting a second WM_CLOSE.
    if (m_quitting)
        return S_OK;
    LOG4CXX_INFO(ApplicationLog(), "Quit(): the host ends");
    m_quitting = true;
    // Posted and not sent, so Quit returns to its caller before the window handles the message.
    PostMessage(m_main, WM_CLOSE, 0, 0);
    return S_OK;
}

HRESULT ApplicationObject::get_CommandBars(Office::CommandBars** out)
{
    return GetExisting<Office::CommandBars>(nullptr, L"Application", L"CommandBars", out, commandBars.p);
}

// A script that fails to load leaves the list unchanged and fires no event. *out is not touched
// then, so callers set it to null beforehand, as Presentations.Open does.
HRESULT ApplicationObject::OpenFile(const std::wstring& path, _Presentation** out)
{
    auto data = std::make_shared<PresentationData>();
    std::string error;
    if (!LoadScript(Win32::ToUtf8(path), *data, error)) {
        LOG4CXX_ERROR(ApplicationLog(), "OpenFile(): " << Win32::ToUtf8(path) << ": " << error);
        return E_FAIL;
    }
    // Set after loading, so the path given here wins over anything the script may have put there.
    data->fullName = path;
    return OpenData(std::move(data), kPresentationOpen, out);
}

HRESULT ApplicationObject::OpenScriptText(const std::string& xml, _Presentation** out)
{
    auto data = std::make_shared<PresentationData>();
    std::string error;
    if (!ParseScript(xml, *data, error)) {
        LOG4CXX_ERROR(ApplicationLog(), "OpenScriptText(): " << error);
        return E_FAIL;
    }
    // Without a file behind it the presentation is a new one.
    return OpenData(std::move(data), kNewPresentation, out);
}

// Expects a non-null out. The presentation joins the list before the events fire, so a sink that
// asks for ActivePresentation already finds it; the open event comes before the window activation.
HRESULT ApplicationObject::OpenData(std::shared_ptr<PresentationData> data, DISPID event, _Presentation** out)
{
    // The fallback texts repeat the defaults of get_Version and get_Build and have to be changed
    // together with them.
    if (data->version || data->build)
        LOG4CXX_INFO(ApplicationLog(), "OpenData(): the script sets version " << Win32::ToUtf8(data->version.value_or(L"16.0"))
                                                                        << " build "
                                                                        << Win32::ToUtf8(data->build.value_or(L"10000")));
    _Presentation* made = nullptr;
    if (const HRESULT hr = Com::CreateInstance<PresentationObject>(&made, std::shared_ptr<const PresentationData>(data));
        FAILED(hr))
        return hr;
    // Attach takes over the reference from CreateInstance without adding one, push_back adds the
    // list's own, and Detach finally hands the local one to the caller. Holding it meanwhile keeps
    // the object alive even if a sink closes the presentation during an event.
    CComPtr<PresentationObject> presentation;
    presentation.Attach(static_cast<PresentationObject*>(made));
    m_presentations.push_back(presentation);
    Repaint();
    Fire(event, {DispatchArgument(presentation)});
    CComPtr<DocumentWindow> window;
    Com::CreateInstance<DocumentWindowObject>(&window);
    Fire(kWindowActivate, {DispatchArgument(presentation), DispatchArgument(window)});
    *out = presentation.Detach();
    return S_OK;
}

// The show ends first, then the events fire while the presentation is still in the list, so sinks
// can still query it. Only after that is it removed and marked closed.
HRESULT ApplicationObject::ClosePresentation(PresentationObject* presentation)
{
    // The list may hold the last reference, and erasing it would destroy the object before
    // MarkClosed is called on it.
    CComPtr<PresentationObject> keep(presentation);
    if (m_show && m_show->presentation.p == presentation)
        EndShow(true);
    CComPtr<DocumentWindow> window;
    Com::CreateInstance<DocumentWindowObject>(&window);
    Fire(kWindowDeactivate, {DispatchArgument(presentation), DispatchArgument(window)});
    Fire(kPresentationClose, {DispatchArgument(presentation)});
    std::erase_if(m_presentations, [&](const CComPtr<PresentationObject>& each) { return each.p == presentation; });
    presentation->MarkClosed();
    // Comes after the removal, so the title and slide are those of the presentation that is now
    // active.
    Repaint();
    return S_OK;
}

void ApplicationObject::Fire(DISPID id, const std::vector<CComVariant>& args)
{
    LOG4CXX_DEBUG(ApplicationLog(), "Fire(): event " << id << " to " << m_events.SinkCount() << " sinks");
    m_events.Fire(id, args);
}

const SlideData* ApplicationObject::ShownSlide() const
{
    if (m_show) {
        const auto& slides = m_show->presentation->Data()->slides;
        const LONG at = m_show->position;
        // Positions count from 1: with 3 slides, position 3 gives slides[2], and position 4, the
        // end screen, gives null. Testing for at least 1 first keeps a negative value from turning
        // into a huge unsigned one.
        return at >= 1 && static_cast<std::size_t>(at) <= slides.size() ? &slides[at - 1] : nullptr;
    }
    const PresentationObject* active = Active();
    // Without a show the first slide of the active presentation is used, or null if it has none.
    // The pointer is borrowed from the presentation's data and is valid only as long as that data
    // lives.
    return active && !active->Data()->slides.empty() ? &active->Data()->slides.front() : nullptr;
}

// Only marks the windows as needing paint; the drawing follows when they handle WM_PAINT. The
// title names the active presentation even while a show of another one runs.
void ApplicationObject::Repaint()
{
    const PresentationObject* active = Active();
    const std::wstring title = active ? L"Presentation host - " + active->Data()->name : L"Presentation host";
    SetWindowText(m_main, title.c_str());
    InvalidateRect(m_main, nullptr, TRUE);
    if (m_show && m_show->window)
        InvalidateRect(m_show->window, nullptr, TRUE);
}

} // namespace PowerPointHost
