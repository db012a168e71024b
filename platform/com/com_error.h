#pragma once
// _com_error: a failed HRESULT as an exception, with the IID of the interface
// that failed, for wrappers that turn failures into exceptions. Nothing may
// throw across a COM entry point: Com::ExceptionBoundary turns exceptions back
// into HRESULTs there.

#include "platform/com/unknown.h"
#include "platform/win32/cstring.h"

#include <exception>
#include <new>

class _com_error : public std::exception {
public:
    explicit _com_error(HRESULT hr, REFIID iid = IID_NULL) noexcept : m_hr(hr), m_iid(iid) {}

    HRESULT Error() const noexcept { return m_hr; }
    WORD WCode() const noexcept;
    ::GUID GUID() const noexcept { return m_iid; }
    // The system's text for the HRESULT, without a line break at the end.
    LPCTSTR ErrorMessage() const;
    const char* what() const noexcept override { return "_com_error"; }

private:
    HRESULT m_hr;
    IID m_iid;
    mutable CString m_message;
};

// Throws _com_error for hr (with the failing interface's IID).
[[noreturn]] void _com_issue_error(HRESULT hr);
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID iid);

namespace Com {

// hr when it succeeded, else throws _com_error(hr, iid).
inline HRESULT CheckResult(HRESULT hr, REFIID iid = IID_NULL)
{
    if (FAILED(hr))
        throw _com_error(hr, iid);
    return hr;
}

template <class Interface>
HRESULT CheckResult(HRESULT hr)
{
    return CheckResult(hr, IidOf<Interface>());
}

// Runs body, giving its HRESULT; an exception becomes one (a _com_error's own,
// E_OUTOFMEMORY, else E_UNEXPECTED).
template <class Body>
HRESULT ExceptionBoundary(Body&& body) noexcept
{
    try {
        return body();
    } catch (const _com_error& error) {
        return error.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace Com
