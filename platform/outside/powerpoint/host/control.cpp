// The control interface: what tests drive beyond the object model (scripts,
// the show's monitor, faults, any application event, a modal dialog on the
// main window, the add-ins' states, renders of windows, real clicks and keys,
// the message boxes shown with scripted answers, a press of a dialog's button,
// the answers to the next dialog).

#include "platform/outside/powerpoint/host/control.h"

#include "platform/outside/powerpoint/host/addins.h"
#include "platform/outside/powerpoint/host/application.h"
#include "platform/outside/powerpoint/host/command_bars.h"

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/input.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cwchar>
#include <memory>
#include <vector>

namespace PowerPointHost {

using namespace PowerPoint;

namespace {

log4cxx::LoggerPtr ControlLog() { return log4cxx::Logger::getLogger("PowerPointHost.Control"); }

// SysStringLen gives 0 for a null BSTR, so null and empty both become an empty string. Taking the
// length from the BSTR keeps embedded null characters.
std::wstring Text(BSTR text) { return std::wstring(text ? text : L"", SysStringLen(text)); }

// An optional argument the caller leaves out arrives as VT_ERROR with DISP_E_PARAMNOTFOUND. That
// and VT_EMPTY count as not given; VT_NULL or another error code still counts as a value.
bool Given(const VARIANT& value) { return value.vt != VT_EMPTY && !(value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND); }

// The one recorder of the process, null while nothing is recorded. RecordMessageBoxes() fills it
// and StopRecordingMessageBoxes() empties it, so readers must check for null first.
std::unique_ptr<Ui::Test::MessageBoxResponder>& Boxes()
{
    static std::unique_ptr<Ui::Test::MessageBoxResponder> boxes;
    return boxes;
}

// Holds no state but the modal box of ShowModalDialog(). Everything else is passed to the
// application object, the fault table, the add-in records or the recorder in Boxes(), so its
// effects outlast a single call.
class ControlObject : public Dual<IPowerPointHostControl> {
public:
    static constexpr bool kAggregatable = true;
    explicit ControlObject(IUnknown* outer) : Dual(outer) {}
    // Closing the box here also enables the main window again, which would otherwise stay disabled
    // after this object is gone.
    ~ControlObject() override { CloseDialog(); }

    HRESULT STDMETHODCALLTYPE OpenScript(BSTR script, _Presentation** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return TheApplication()->OpenScriptText(Win32::ToUtf8(Text(script)), out);
    }
    // -1 is the lowest index accepted, so -2 gives E_INVALIDARG. No upper bound is checked here.
    HRESULT STDMETHODCALLTYPE SelectShowMonitor(LONG index) override
    {
        if (index < -1)
            return E_INVALIDARG;
        TheApplication()->SelectShowMonitor(index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ShowMonitor(LONG* out) override
    {
        if (!out)
            return E_POINTER;
        *out = TheApplication()->ShowMonitor();
        return S_OK;
    }
    // A fault has to change something: either noObject is nonzero or hr is a failure code. With hr
    // S_OK, noObject 0 is refused and noObject 1 is accepted. An empty member name is refused too.
    HRESULT STDMETHODCALLTYPE InjectFault(BSTR member, LONG hr, LONG noObject) override
    {
        Fault fault;
        fault.hr = hr;
        fault.noObject = noObject != 0;
        if (Text(member).empty() || (!fault.noObject && SUCCEEDED(fault.hr)))
            return E_INVALIDARG;
        LOG4CXX_INFO(ControlLog(), "InjectFault(): " << Win32::ToUtf8(Text(member)) << (fault.noObject ? " gives no object" : " fails"));
        // The qualification is needed: inside the class the plain name finds this method, not the
        // namespace's function. ClickControl() below does the same.
        PowerPointHost::InjectFault(Text(member), fault);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ClearFaults() override
    {
        ClearInjectedFaults();
        return S_OK;
    }
    // Arguments that were not given are dropped, not passed as empty. If only second is given, the
    // sinks get it as their first and only argument. S_OK does not tell whether a sink failed.
    HRESULT STDMETHODCALLTYPE FireEvent(LONG dispid, VARIANT first, VARIANT second) override
    {
        std::vector<CComVariant> args;
        if (Given(first))
            args.emplace_back(first);
        if (Given(second))
            args.emplace_back(second);
        TheApplication()->Fire(dispid, args);
        return S_OK;
    }
    // Nonzero opens the box, zero closes it. Opening a second time changes nothing and answers
    // S_FALSE; closing with no box open answers S_OK.
    HRESULT STDMETHODCALLTYPE ShowModalDialog(LONG show) override
    {
        if (!show) {
            CloseDialog();
            return S_OK;
        }
        if (m_dialog)
            return S_FALSE;
        // A modal box on the main window: the main window is disabled until it closes.
        HWND owner = TheApplication()->MainWindow();
        // The class is registered once per process, on the first call that gets here. The outcome
        // is kept, so after a failure each later attempt to open the box answers E_FAIL.
        static const bool registered = [] {
            WNDCLASSEXW dialog{};
            dialog.cbSize = sizeof dialog;
            dialog.lpfnWndProc = DefWindowProc;
            dialog.lpszClassName = L"VorlaneHostDialog";
            return RegisterClassEx(&dialog) != 0;
        }();
        if (!registered)
            return E_FAIL;
        m_dialog = CreateWindowEx(WS_EX_DLGMODALFRAME, L"VorlaneHostDialog", L"Dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE,
                                  200, 200, 320, 160, owner, nullptr, nullptr, nullptr);
        if (!m_dialog)
            return E_FAIL;
        // Disabling the owner is what makes the box modal. It comes after the creation check, so a
        // failed creation leaves the main window usable.
        EnableWindow(owner, FALSE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AddInCount(LONG* out) override
    {
        if (!out)
            return E_POINTER;
        *out = static_cast<LONG>(AddIns().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddInState(LONG index, BSTR* progId, LONG* state, LONG* result) override
    {
        if (!progId || !state || !result)
            return E_POINTER;
        *progId = nullptr;
        // Works on a copy, so the index check and the three values read below refer to the same
        // list.
        const auto records = AddIns();
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, records.size(), at); FAILED(hr))
            return hr;
        *progId = SysAllocString(records[at].progId.c_str());
        *state = records[at].state;
        *result = records[at].result;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RenderWindow(LONG window, BSTR path) override
    {
        // The handle travels as a LONG and is widened through intptr_t, which extends the sign.
        // IsWindow() then refuses a value that names no window.
        HWND handle = reinterpret_cast<HWND>(static_cast<intptr_t>(window));
        if (!IsWindow(handle))
            return E_INVALIDARG;
        const Ui::Test::Image image = Ui::Test::RenderWindow(handle);
        return !image.Empty() && Ui::Test::SavePng(image, Win32::ToUtf8(Text(path))) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ClickControl(BSTR bar, LONG index) override
    {
        return PowerPointHost::ClickControl(Text(bar), index) ? S_OK : E_INVALIDARG;
    }
    // While a show runs its window gets the key, otherwise the main window does. The target is
    // activated and focused before the press because keyboard input goes to the window with the
    // focus.
    HRESULT STDMETHODCALLTYPE PressKey(LONG virtualKey) override
    {
        const SlideShow* show = TheApplication()->Show();
        HWND target = show ? show->window : TheApplication()->MainWindow();
        SetActiveWindow(target);
        SetFocus(target);
        Ui::Test::PressKey(static_cast<UINT>(virtualKey));
        return S_OK;
    }

    // Starts a new recording and discards the calls of the previous one. 0 is valid and leaves
    // boxes open; only negative answers are refused.
    HRESULT STDMETHODCALLTYPE ScriptMessageBoxes(LONG answer) override
    {
        if (answer < 0)
            return E_INVALIDARG;
        RecordMessageBoxes(answer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MessageBoxCount(LONG* out) override
    {
        if (!out)
            return E_POINTER;
        *out = Boxes() ? static_cast<LONG>(Boxes()->Calls().size()) : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MessageBoxAt(LONG index, BSTR* text, BSTR* caption, LONG* style) override
    {
        if (!text || !caption || !style)
            return E_POINTER;
        *text = nullptr;
        *caption = nullptr;
        // With no recording the list is empty, so the index goes through the same range check as
        // it does with recorded calls.
        const auto calls = Boxes() ? Boxes()->Calls() : std::vector<Ui::Test::MessageBoxCall>{};
        std::size_t at = 0;
        if (const HRESULT hr = CollectionIndex(index, calls.size(), at); FAILED(hr))
            return hr;
        *text = SysAllocString(calls[at].text.c_str());
        *caption = SysAllocString(calls[at].caption.c_str());
        *style = static_cast<LONG>(calls[at].type);
        return S_OK;
    }
    // Looks for the control in the foreground window first, then in the last active popup of the
    // main window. GetLastActivePopup() returns the main window itself when it has no popup, so
    // the button is looked up again before use.
    HRESULT STDMETHODCALLTYPE PressDialogButton(LONG id) override
    {
        HWND dialog = GetForegroundWindow();
        if (!dialog || !GetDlgItem(dialog, id)) {
            ApplicationObject* application = TheApplication();
            dialog = application ? GetLastActivePopup(application->MainWindow()) : nullptr;
        }
        HWND button = dialog ? GetDlgItem(dialog, id) : nullptr;
        if (!button)
            return E_INVALIDARG;
        LOG4CXX_INFO(ControlLog(), "PressDialogButton(): " << id);
        // Sends the dialog what a clicked button sends its parent: the id in the low word,
        // BN_CLICKED in the high word and the button's handle. It is posted, so this call returns
        // before the dialog acts, and S_OK only means the button was found.
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
        return S_OK;
    }
    // Parses the whole list before anything is scheduled, so a bad list leaves the next dialog
    // alone. "1,2" gives the ids 1 and 2, an empty string gives no clicks, and a trailing comma as
    // in "1," is accepted. "1,,2", "1x" and "0" are refused.
    HRESULT STDMETHODCALLTYPE AnswerNextDialog(BSTR clicks, IDispatch* shown) override
    {
        std::vector<LONG> ids;
        const std::wstring list = Text(clicks);
        std::size_t at = 0;
        while (at < list.size()) {
            std::size_t end = list.find(L',', at);
            if (end == std::wstring::npos)
                end = list.size();
            const std::wstring item = list.substr(at, end - at);
            wchar_t* stop = nullptr;
            const long id = std::wcstol(item.c_str(), &stop, 10);
            if (item.empty() || *stop != L'\0' || id <= 0)
                return E_INVALIDARG;
            ids.push_back(static_cast<LONG>(id));
            at = end + 1;
        }
        // The callback runs after this method has returned, so it captures a counted reference to
        // the listener and its own copy of the ids.
        CComPtr<IDispatch> listener(shown);
        Ui::Test::RunInNextModalLoop([ids, listener](HWND modal) {
            wchar_t caption[256] = {};
            GetWindowText(modal, caption, 256);
            LOG4CXX_INFO(ControlLog(), "AnswerNextDialog(): " << Win32::ToUtf8(caption) << ", " << ids.size() << " clicks");
            // The listener's default method sees the caption, the window handle and the extended
            // style, in that order. It is called before the first click, while the dialog is still
            // untouched.
            if (listener) {
                // Arguments in reverse order.
                CComVariant args[3] = {CComVariant(static_cast<LONG>(GetWindowLongPtr(modal, GWL_EXSTYLE))),
                                       CComVariant(HandleValue(modal)), CComVariant(caption)};
                DISPPARAMS parameters{args, nullptr, 3, 0};
                const HRESULT hr = listener->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr,
                                                    nullptr, nullptr);
                // A failing listener is only logged; the clicks still follow.
                if (FAILED(hr))
                    LOG4CXX_WARN(ControlLog(), "AnswerNextDialog(): the listener failed, 0x" << std::hex << hr);
            }
            for (LONG id : ids) {
                // A click, or the listener, may have closed the dialog. With ids 5, 1, 7 and a
                // dialog that closes on 1, the 7 is dropped.
                if (!IsWindow(modal))
                    break;
                if (HWND control = GetDlgItem(modal, id))
                    SendMessage(control, BM_CLICK, 0, 0);
                else
                    LOG4CXX_WARN(ControlLog(), "AnswerNextDialog(): no control " << id);
            }
        });
        return S_OK;
    }
    // Unlike PressDialogButton(), this sends the click and returns only after the control has
    // handled it. If the click opens another modal dialog, the call lasts until that one closes.
    HRESULT STDMETHODCALLTYPE ClickDialogControl(LONG window, LONG id) override
    {
        HWND dialog = reinterpret_cast<HWND>(static_cast<intptr_t>(window));
        HWND control = IsWindow(dialog) ? GetDlgItem(dialog, id) : nullptr;
        if (!control)
            return E_INVALIDARG;
        SendMessage(control, BM_CLICK, 0, 0);
        return S_OK;
    }

private:
    // The main window is enabled before the box is destroyed: Windows cannot activate a disabled
    // owner and would pass the activation to another window. Without an application object only
    // the box is destroyed.
    void CloseDialog()
    {
        if (!m_dialog)
            return;
        if (ApplicationObject* application = TheApplication())
            EnableWindow(application->MainWindow(), TRUE);
        DestroyWindow(m_dialog);
        m_dialog = nullptr;
    }

    // The open box, owned by this object; null when there is none.
    HWND m_dialog = nullptr;
};

} // namespace

void RecordMessageBoxes(int answer)
{
    auto& boxes = Boxes();
    // The old recorder is destroyed before the new one is made, so two never exist at once. A
    // plain assignment would build the new one first.
    boxes.reset();
    boxes = std::make_unique<Ui::Test::MessageBoxResponder>();
    boxes->OnUnexpected([answer](const Ui::Test::MessageBoxCall&) { return answer; });
}

// The recorded calls go with the recorder, so get_MessageBoxCount() answers 0 afterwards.
void StopRecordingMessageBoxes() { Boxes().reset(); }

// COM requires an aggregated object to be created by asking for IID_IUnknown; the caller keeps
// this inner pointer to own the object.
HRESULT CreateControl(IUnknown* outer, IUnknown** inner)
{
    return Com::CreateInstance<ControlObject>(outer, IID_IUnknown, reinterpret_cast<void**>(inner));
}

} // namespace PowerPointHost
