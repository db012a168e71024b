/*
 * Implements an automation object whose methods each do one small, predictable thing with a
 * particular set of parameter types. Direct callers enter through the virtual table. IDispatch
 * callers enter through the inherited Com::TypeInfoDispatch, which resolves the call against the
 * type information loaded in FinalConstruct and then reaches the same methods. CreateComTestKinds
 * supplies the file that this type information is read from.
 */
#include "platform/com/test_server/com_test_kinds.h"

#include "platform/com/error_info.h"

#include <algorithm>
#include <string>

namespace {

class Kinds : public Com::UnknownImpl, public Com::TypeInfoDispatch<IComTestKinds> {
public:
    Kinds(IUnknown* outer, LPCOLESTR file) : UnknownImpl(outer), m_file(file) {}

    // Until this has loaded the type information, the inherited GetIDsOfNames and Invoke answer
    // E_NOTIMPL.
    HRESULT FinalConstruct() override { return LoadTypeInfoFromFile(m_file.c_str()); }

    HRESULT STDMETHODCALLTYPE Numbers(CHAR a, BYTE b, SHORT c, USHORT d, LONG e, ULONG f, LONGLONG g, FLOAT h,
                                      DOUBLE i, DOUBLE* sum) override
    {
        *sum = a + b + c + d + e + static_cast<double>(f) + static_cast<double>(g) + h + i;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flags(VARIANT_BOOL on, SCODE code, DATE when, VARIANT_BOOL* notOn, SCODE* codeBack,
                                    DATE* nextDay) override
    {
        *notOn = on ? VARIANT_FALSE : VARIANT_TRUE;
        *codeBack = code;
        *nextDay = when + 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Concat(BSTR a, BSTR b, BSTR* joined) override
    {
        // A null BSTR counts as an empty string, as automation allows.
        const std::wstring text = std::wstring(a ? a : L"") + (b ? b : L"");
        *joined = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Swap(BSTR* text, LONG* number) override
    {
        std::wstring value(*text ? *text : L"");
        std::reverse(value.begin(), value.end());
        // The string is replaced in the caller's variable, so the old one is freed here, after its
        // text was copied. "abc" with 5 comes back as "cba" with -5.
        SysFreeString(*text);
        *text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        *number = -*number;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Echo(VARIANT value, VARIANT* copy) override { return VariantCopy(copy, &value); }
    // ctcBlue (3) wraps round to ctcRed (1); other values go up by one, so ctcRed gives ctcGreen
    // (2).
    HRESULT STDMETHODCALLTYPE NextColour(ComTestColour colour, ComTestColour* next) override
    {
        *next = colour == ctcBlue ? ctcRed : static_cast<ComTestColour>(colour + 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Sum(SAFEARRAY* values, LONG* total) override
    {
        *total = 0;
        // An empty array has an upper bound one below its lower bound, so the loop does not run
        // and the total stays 0.
        LONG low = 0, high = -1;
        if (!values || FAILED(SafeArrayGetLBound(values, 1, &low)) || FAILED(SafeArrayGetUBound(values, 1, &high)))
            return E_INVALIDARG;
        for (LONG i = low; i <= high; ++i) {
            LONG value = 0;
            SafeArrayGetElement(values, &i, &value);
            *total += value;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Range(LONG count, SAFEARRAY** texts) override
    {
        if (count < 0)
            return E_INVALIDARG;
        *texts = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
        for (LONG i = 0; i < count; ++i) {
            const std::wstring text = std::to_wstring(i);
            // SafeArrayPutElement stores its own copy of the string, so element still frees this
            // one. A count of 3 gives "0", "1" and "2".
            CComBSTR element(text.c_str());
            SafeArrayPutElement(*texts, &i, element.m_str);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Self(IComTestKinds** self) override
    {
        *self = this;
        // The pointer handed out carries a reference, which the caller releases.
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Same(IUnknown* object, VARIANT_BOOL* same) override
    {
        // COM identity is decided on the IUnknown pointer that QueryInterface gives, not on the
        // interface pointer passed in. A null object leaves identity null.
        CComPtr<IUnknown> identity;
        if (object)
            object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        *same = identity.p == GetOwner() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Fail(LONG code, BSTR description) override
    {
        CComPtr<ICreateErrorInfo> create;
        CreateErrorInfo(&create);
        create->SetSource(const_cast<LPOLESTR>(L"ComTestKinds"));
        create->SetDescription(description);
        CComPtr<IErrorInfo> info;
        create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
        // The error information belongs to the thread, so it is set on the calling thread before
        // the failure code is returned.
        SetErrorInfo(0, info);
        return static_cast<HRESULT>(code);
    }
    HRESULT STDMETHODCALLTYPE Optional(LONG a, VARIANT b, LONG c, LONG* total) override
    {
        CComVariant number;
        // Automation marks an omitted argument as VT_ERROR with DISP_E_PARAMNOTFOUND. With a = 1
        // and c = 3, an omitted b gives 4 and a b of "2" gives 6.
        const bool missing = b.vt == VT_ERROR && b.scode == DISP_E_PARAMNOTFOUND;
        if (!missing && FAILED(number.ChangeType(VT_I4, &b)))
            return DISP_E_TYPEMISMATCH;
        *total = a + (missing ? 0 : number.lVal) + c;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override
    {
        *name = m_name.Copy();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override
    {
        m_name = name;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Money(LONGLONG) override { return S_OK; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(Kinds, IComTestKinds), COM_INTERFACE_ENTRY(Kinds, IDispatch), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // Kept as a member because FinalConstruct takes no arguments.
    std::wstring m_file;
    CComBSTR m_name;
};

} // namespace

HRESULT CreateComTestKinds(LPCOLESTR file, IComTestKinds** object)
{
    return Com::CreateInstance<Kinds>(nullptr, Com::IidOf<IComTestKinds>(), reinterpret_cast<void**>(object), file);
}
