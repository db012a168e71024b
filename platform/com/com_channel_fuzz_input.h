#pragma once
// The object the COM channel fuzz target serves and how its seed writer
// frames requests, shared by both.

#include "platform/com/connection_points.h"
#include "platform/com/object.h"
#include "platform/com/remote_internal.h"

#include <string>

namespace ComChannelFuzz {

// A served object: IDispatch that answers every call quietly (one method,
// id 1, named "Run"), a source of IDispatch events, and a class factory
// that makes more of itself.
class Served : public Com::UnknownImpl,
               public IDispatch,
               public IClassFactory,
               public Com::ConnectionPointContainerImpl {
public:
    explicit Served(IUnknown* outer) : UnknownImpl(outer), m_events(*this, IID_IDispatch)
    {
        AddConnectionPoint(&m_events);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        for (UINT i = 0; i < count; ++i)
            ids[i] = std::wstring(names[i]) == L"Run" ? 1 : DISPID_UNKNOWN;
        return ids[0] == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override
    {
        if (id != 1)
            return DISP_E_MEMBERNOTFOUND;
        if (result) {
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = 42;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        return outer ? CLASS_E_NOAGGREGATION : Com::CreateInstance<Served>(nullptr, iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Served, IDispatch),
                                                        COM_INTERFACE_ENTRY(Served, IClassFactory),
                                                        COM_INTERFACE_ENTRY(Served, IConnectionPointContainer),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    Com::ConnectionPoint m_events;
};

// A frame as the target reads it: its 32-bit length, then the frame.
inline std::string Framed(const std::string& frame)
{
    const auto size = static_cast<std::uint32_t>(frame.size());
    std::string out{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                    static_cast<char>((size >> 16) & 0xFF), static_cast<char>(size >> 24)};
    return out + frame;
}

// A request frame: kind, call id, object, interface, slot, the arguments.
inline std::string Request(std::uint32_t call, std::uint64_t object, REFIID iid, std::uint16_t slot,
                           const Com::Wire::Writer& args)
{
    Com::Wire::Writer frame;
    frame.U8(Com::Remote::Detail::kRequest);
    frame.U32(call);
    frame.U64(object);
    frame.Guid(iid);
    frame.U16(slot);
    frame.Bytes(args.Data().data(), args.Data().size());
    return Framed(frame.Data());
}

} // namespace ComChannelFuzz
