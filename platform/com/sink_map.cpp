/*
 * Connects an event sink to a source's connection point and disconnects it again, with default
 * answers for IDispatch. Advise finds the point for m_diid and stores it with its cookie; Unadvise
 * or the destructor ends the connection, and a cookie of kNoEventAdvice means there is none.
 * CallEntry runs the handler of an incoming event and keeps its exceptions away from the source.
 */
#include "platform/com/sink_map.h"

#include "platform/com/remoting.h"
#include "platform/win32/guid.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <cwchar>
#include <exception>
#include <string>

namespace {

log4cxx::LoggerPtr SinkMapLog() { return log4cxx::Logger::getLogger("Com.SinkMap"); }

std::string IidText(REFIID iid)
{
    // A braced GUID takes 38 characters plus the null. All are ASCII, so narrowing each one loses
    // nothing.
    wchar_t text[40] = {};
    StringFromGUID2(iid, text, 40);
    return std::string(text, text + std::wcslen(text));
}

} // namespace

namespace Com::Detail {

SimpleSinkBase::SimpleSinkBase(REFIID diid) : m_diid(diid) { Com::Remote::RegisterDispatchInterface(diid); }

SimpleSinkBase::~SimpleSinkBase()
{
    // Events arriving while the source is told (this thread serves them as it
    // waits) find the owner gone: this class's Invoke answers them.
    if (m_dwEventCookie != kNoEventAdvice && m_point) {
        if (const HRESULT hr = m_point->Unadvise(m_dwEventCookie); FAILED(hr))
            LOG4CXX_WARN(SinkMapLog(), "~SimpleSinkBase(): unadvising the sink of " << IidText(m_diid) << " failed, 0x"
                                                                                << std::hex << hr);
    }
    m_point.Release();
    m_dwEventCookie = kNoEventAdvice;
    // A source that still holds the sink (its Unadvise failed, or its process
    // never got it) reaches no destroyed owner.
    CoDisconnectObject(static_cast<IDispatch*>(this), 0);
}

HRESULT SimpleSinkBase::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // No reference is added here, so this call does not prolong the sink's life; the destructor
    // cuts off whoever still holds the pointer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, m_diid)) {
        *object = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT SimpleSinkBase::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT SimpleSinkBase::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT SimpleSinkBase::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT SimpleSinkBase::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*)
{
    // Reached when no derived Invoke takes the call, as during destruction.
    return RPC_E_DISCONNECTED;
}

HRESULT SimpleSinkBase::Advise(IUnknown* source)
{
    // One connection at a time, since there is only one cookie to remember.
    if (m_dwEventCookie != kNoEventAdvice)
        return E_FAIL;
    if (!source)
        return E_POINTER;
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    // Success with a null pointer counts as a failure too, as it does for the connection point
    // below.
    if (FAILED(hr) || !container)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    CComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(m_diid, &point);
    if (FAILED(hr) || !point)
        return FAILED(hr) ? hr : E_FAIL;
    DWORD cookie = 0;
    hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
    if (FAILED(hr))
        return hr;
    // Stored only after success, so a failed Advise leaves the sink free to try again.
    m_point = point;
    m_dwEventCookie = cookie;
    return hr;
}

// source must be the one given to Advise, because the cookie has meaning only at that connection
// point. If a step fails, a second call gives CONNECT_E_NOCONNECTION and the destructor skips its
// own Unadvise, leaving the cut-off to CoDisconnectObject.
HRESULT SimpleSinkBase::Unadvise(IUnknown* source)
{
    if (!source)
        return E_POINTER;
    if (m_dwEventCookie == kNoEventAdvice)
        return CONNECT_E_NOCONNECTION;
    const DWORD cookie = m_dwEventCookie;
    // The sink counts as withdrawn whatever the source answers.
    m_dwEventCookie = kNoEventAdvice;
    m_point.Release();
    CComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
    if (FAILED(hr) || !container)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    CComPtr<IConnectionPoint> point;
    hr = container->FindConnectionPoint(m_diid, &point);
    if (FAILED(hr) || !point)
        return FAILED(hr) ? hr : E_FAIL;
    return point->Unadvise(cookie);
}

HRESULT SimpleSinkBase::CallEntry(HRESULT (*call)(void* owner, const DISPPARAMS& params, UINT* argError),
                                  void* owner, DISPID dispid, DISPPARAMS* params, EXCEPINFO* exception,
                                  UINT* argError)
{
    // Null params are read as a call without arguments. none has to live until the handler
    // returns, because given may refer to it.
    const DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& given = params ? *params : none;
    if (given.cNamedArgs > 0)
        return DISP_E_NONAMEDARGS;
    if (given.cArgs > 0 && !given.rgvarg)
        return E_INVALIDARG;
    // A C++ exception must not cross the COM boundary into the source, so it becomes a log entry
    // and DISP_E_EXCEPTION.
    try {
        return call(owner, given, argError);
    } catch (const std::exception& e) {
        LOG4CXX_ERROR(SinkMapLog(), "Invoke(): the handler of DISPID " << dispid << " threw: " << e.what());
    } catch (...) {
        LOG4CXX_ERROR(SinkMapLog(), "Invoke(): the handler of DISPID " << dispid << " threw");
    }
    // Zeroed first so that its string and callback pointers are null for a caller that reads or
    // frees them.
    if (exception) {
        std::memset(exception, 0, sizeof *exception);
        exception->scode = E_UNEXPECTED;
    }
    return DISP_E_EXCEPTION;
}

} // namespace Com::Detail
