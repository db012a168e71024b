// An add-in module for the host's tests. Its classes: a working add-in that
// builds a temporary bar with a button and a combo box and listens to the
// button's clicks through an IDispatch-only sink, one whose OnConnection
// fails, one whose OnConnection throws, and an object without the add-in
// interface. Each step is written as
// a line to <root>/addin-events.txt.

#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/outside/powerpoint/test_addin/test_addin.h"

#include "platform/com/connection_points.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/picture.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <fstream>
#include <stdexcept>

namespace {

using namespace Office;

// Four COM classes are handed out through DllGetClassObject from the table kClasses. One AddIn
// class serves three of them: the Kind fixed at creation decides whether OnConnection goes on,
// returns E_FAIL or throws. When it goes on, it keeps the application, the bar and both controls
// in members and connects a ClickSink to the button, whose events then arrive in
// ClickSink::Invoke. OnDisconnection reads the bar's name and then drops those references. Note
// opens the events file for appending and closes it on each call, so lines written earlier are
// kept when a later step fails or throws.
void Note(const std::string& line) { std::ofstream(Win32::Root() / "addin-events.txt", std::ios::app) << line << "\n"; }

class ClickSink : public Com::UnknownImpl, public IDispatch {
public:
    explicit ClickSink(IUnknown* outer) : UnknownImpl(outer) {}
    // A count of 0 announces that there is no type information, in line with E_NOTIMPL from
    // GetTypeInfo. Names are not resolved either, so a caller has to know the dispid beforehand.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        // Automation stores arguments last first: rgvarg[1] is the event's first argument, an
        // object, and rgvarg[0] its second, a BOOL by reference. The count is tested first so that
        // neither index reads past a shorter array.
        const bool shaped = params->cArgs == 2 && params->rgvarg[1].vt == VT_DISPATCH &&
                            params->rgvarg[0].vt == (VT_BYREF | VT_BOOL);
        // A wrong dispid and wrong arguments give the same line, and the caller gets S_OK in both
        // cases, so a mismatch shows only in the events file.
        Note(id == kClick && shaped ? "Click" : "Click of another shape");
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        // The events interface's own id gets nullptr here, so the source has to call through
        // IDispatch. The cast selects the IDispatch base before the pointer becomes void*, because
        // the bases may lie at different addresses.
        return IsEqualIID(iid, IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    }
};

// Returns a 16 by 16 bitmap of one colour, which the caller owns.
HBITMAP MakeBitmap(COLORREF colour)
{
    // Without initial bits the contents are undefined until FillRect covers the whole square.
    HBITMAP bitmap = CreateBitmap(16, 16, 1, 32, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 16, 16};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    // The bitmap has to leave the DC before it is handed on, since GDI does not let a bitmap be
    // selected into two DCs at once.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

// A picture over a bitmap of its own, released by the caller at once.
CComPtr<IDispatch> MakePicture(COLORREF colour)
{
    PICTDESC description{};
    description.cbSizeofstruct = sizeof description;
    description.picType = PICTYPE_BITMAP;
    description.bmp.hbitmap = MakeBitmap(colour);
    CComPtr<IDispatch> picture;
    // TRUE gives the bitmap to the picture, which deletes it when it is itself destroyed; hence no
    // DeleteObject here.
    OleCreatePictureIndirect(&description, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(&picture));
    return picture;
}

class AddIn : public Com::UnknownImpl, public AddInDesignerObjects::_IDTExtensibility2 {
public:
    enum class Kind { Working, Failing, Throwing };
    AddIn(IUnknown* outer, Kind kind) : UnknownImpl(outer), m_kind(kind) {}
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* application, LONG mode, IDispatch* addIn, SAFEARRAY**) override
    {
        // Noted before the kind is looked at, so the failing and throwing kinds leave this line
        // too.
        Note("OnConnection " + std::to_string(mode));
        if (m_kind == Kind::Failing)
            return E_FAIL;
        // The exception leaves a COM method as a C++ exception, so the caller gets no HRESULT from
        // this call.
        if (m_kind == Kind::Throwing)
            throw std::runtime_error("an add-in's fault");
        CComPtr<Office::COMAddIn> self;
        BSTR progId = nullptr;
        // This step is optional: with a null addIn, or one without COMAddIn, the ProgId line is
        // left out and the connection goes on. The length comes from SysStringLen because a BSTR
        // carries its own, and SysFreeString accepts the null left by a skipped call.
        if (addIn && SUCCEEDED(addIn->QueryInterface(Com::IidOf<Office::COMAddIn>(), reinterpret_cast<void**>(&self))) &&
            SUCCEEDED(self->get_ProgId(&progId)))
            Note("ProgId " + Win32::ToUtf8(std::wstring(progId, SysStringLen(progId))));
        SysFreeString(progId);
        if (FAILED(application->QueryInterface(Com::IidOf<PowerPoint::_Application>(),
                                               reinterpret_cast<void**>(&m_application))))
            return E_NOINTERFACE;
        CComPtr<CommandBars> bars;
        CComPtr<CommandBarControls> controls;
        CComPtr<CommandBarControl> button, combo;
        // VT_ERROR with DISP_E_PARAMNOTFOUND is Automation's form of an omitted optional argument;
        // a plain empty variant would count as a value.
        CComVariant none;
        none.vt = VT_ERROR;
        none.scode = DISP_E_PARAMNOTFOUND;
        // From here hr carries the first failure down the chain: each later call is skipped, and
        // that code is what OnConnection returns.
        HRESULT hr = m_application->get_CommandBars(&bars);
        if (SUCCEEDED(hr))
            hr = bars->Add(CComVariant(L"Test Bar"), CComVariant(msoBarTop), none, CComVariant(true), &m_bar);
        if (SUCCEEDED(hr))
            hr = m_bar->get_Controls(&controls);
        if (SUCCEEDED(hr))
            hr = controls->Add(CComVariant(msoControlButton), none, none, none, CComVariant(false), &button);
        if (SUCCEEDED(hr))
            hr = controls->Add(CComVariant(msoControlDropdown), none, none, none, CComVariant(false), &combo);
        if (FAILED(hr))
            return hr;
        // Add returns the general control interface, while style, picture, mask and list items
        // need the specific ones.
        button->QueryInterface(Com::IidOf<_CommandBarButton>(), reinterpret_cast<void**>(&m_button));
        combo->QueryInterface(Com::IidOf<_CommandBarComboBox>(), reinterpret_cast<void**>(&m_combo));
        m_button->put_Caption(CComBSTR(L"Record"));
        m_button->put_Style(msoButtonIconAndCaption);
        m_button->put_Picture(MakePicture(RGB(255, 0, 0)));
        // In an Office mask black is opaque and white transparent, so this all-black mask shows
        // the whole red square.
        m_button->put_Mask(MakePicture(RGB(0, 0, 0)));
        m_combo->put_Caption(CComBSTR(L"Profile"));
        m_combo->AddItem(CComBSTR(L"One"), none);
        m_combo->AddItem(CComBSTR(L"Two"), none);
        // The index counts from 1, so 2 selects "Two"; both items have to be in the list by then.
        m_combo->put_ListIndex(2);
        m_bar->put_Visible(VARIANT_TRUE);
        m_bar->put_Protection(msoBarNoCustomize);
        CComPtr<IDispatch> sink;
        Com::CreateInstance<ClickSink>(&sink);
        DWORD cookie = 0;
        // The result of Advise is the result of the whole connection, so a button that refuses the
        // sink makes OnConnection fail. After the return the local reference is gone, and the
        // connection point's reference keeps the sink alive.
        return Com::Advise(m_button, sink, DIID__CommandBarButtonEvents, &cookie);
    }
    HRESULT STDMETHODCALLTYPE OnDisconnection(LONG mode, SAFEARRAY**) override
    {
        BSTR name = nullptr;
        // The bar is missing when OnConnection stopped early, and its name may be unreadable if
        // the bar is already gone. For mode 1 the line is "OnDisconnection 1 bar Test Bar" if the
        // name can be read and "OnDisconnection 1 no bar" if not.
        const bool readable = m_bar && SUCCEEDED(m_bar->get_Name(&name));
        Note("OnDisconnection " + std::to_string(mode) +
             (readable ? " bar " + Win32::ToUtf8(std::wstring(name, SysStringLen(name))) : " no bar"));
        SysFreeString(name);
        // The releases follow the note because it needs m_bar. Release also clears each member, so
        // a second call would write "no bar".
        m_button.Release();
        m_combo.Release();
        m_bar.Release();
        m_application.Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY**) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY**) override
    {
        Note("OnStartupComplete");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY**) override
    {
        Note("OnBeginShutdown");
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        // _IDTExtensibility2 derives from IDispatch, so one pointer answers both ids.
        if (IsEqualIID(iid, Com::IidOf<AddInDesignerObjects::_IDTExtensibility2>()) || IsEqualIID(iid, IID_IDispatch))
            return static_cast<AddInDesignerObjects::_IDTExtensibility2*>(this);
        return nullptr;
    }

private:
    const Kind m_kind;
    // These references stay empty until OnConnection gets past the kind checks.
    CComPtr<PowerPoint::_Application> m_application;
    CComPtr<CommandBar> m_bar;
    CComPtr<_CommandBarButton> m_button;
    CComPtr<_CommandBarComboBox> m_combo;
};

// Answers IDispatch only: no add-in.
class NotAnAddIn : public Com::UnknownImpl, public IDispatch {
public:
    explicit NotAnAddIn(IUnknown* outer) : UnknownImpl(outer) {}
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

protected:
    // A query for _IDTExtensibility2 finds nothing here, unlike in AddIn, although the object can
    // be created and reached by IDispatch.
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    }
};

// The kind is a template argument so that each value yields a function of its own with the plain
// signature the class table stores.
template <AddIn::Kind kind>
HRESULT CreateAddIn(IUnknown* outer, REFIID iid, void** object)
{
    return Com::CreateInstance<AddIn>(outer, iid, object, kind);
}

// CLSID_DisabledAddIn and CLSID_RelativeAddIn are declared in the header but have no entry here.
constexpr Com::ClassEntry kClasses[] = {{&CLSID_TestAddIn, &CreateAddIn<AddIn::Kind::Working>},
                                        {&CLSID_FailingAddIn, &CreateAddIn<AddIn::Kind::Failing>},
                                        {&CLSID_ThrowingAddIn, &CreateAddIn<AddIn::Kind::Throwing>},
                                        COM_CLASS_ENTRY(CLSID_NotAnAddIn, NotAnAddIn),
                                        {}};

} // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return Com::GetClassObject(kClasses, clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return Com::CanUnloadModule(); }
