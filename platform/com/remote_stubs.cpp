/*
 * Answers calls that arrive for objects living in this process: arguments come in through a
 * Reader, the real COM method is called, and the outcome goes out through a Writer, status first.
 * ServeObject is the entry; id 0 asks the process itself for an object, other ids are looked up
 * with FindExported. Then the interface id picks the handler and the slot picks the method by
 * vtable position, so 3 is the first method after those of IUnknown. Objects handed back follow a
 * successful status as references.
 */
#include "platform/com/remote_internal.h"

#include "platform/com/connection_points.h"
#include "platform/com/dispatch.h"
#include "platform/com/remote_variant.h"
#include "platform/com/runnable_object.h"

namespace Com::Remote::Detail {

// The status leads the reply; ReadInvokeReply, for one, takes a reply that ends right after it as
// a call refused before it was made.
void ReplyWith(Writer& reply, HRESULT hr) { reply.U32(static_cast<std::uint32_t>(hr)); }

// Takes the object's identity rather than a typed pointer, because the caller may hold a dispatch
// interface of another IID; asking for IDispatch here covers both. Slot 4, GetTypeInfo, has no
// case and ends in RPC_E_INVALIDMETHOD.
void ServeDispatch(Connection* connection, IUnknown* identity, std::uint16_t slot, Reader& args, Writer& reply)
{
    CComPtr<IDispatch> dispatch;
    if (FAILED(identity->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch) {
        ReplyWith(reply, E_NOINTERFACE);
        return;
    }
    switch (slot) {
    case 3: {
        UINT count = 0;
        const HRESULT hr = dispatch->GetTypeInfoCount(&count);
        ReplyWith(reply, hr);
        reply.U32(count);
        return;
    }
    case 5: {
        const std::uint32_t count = args.Count(4);
        std::vector<std::wstring> names;
        // Stops at the first failed read, so a count larger than the message does not keep adding
        // empty names.
        for (std::uint32_t i = 0; i < count && args.Ok(); ++i)
            names.push_back(args.Text());
        const LCID lcid = args.U32();
        if (!args.Ok() || count == 0) {
            ReplyWith(reply, E_INVALIDARG);
            return;
        }
        // Collected only once names is complete: a growing vector moves its strings, and pointers
        // to short ones stored inside the string object would dangle.
        std::vector<LPOLESTR> pointers;
        for (auto& name : names)
            pointers.push_back(name.data());
        // Preset so that the ids, which are sent even when the lookup fails, have a defined value
        // for names the object left untouched.
        std::vector<DISPID> ids(count, DISPID_UNKNOWN);
        const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, pointers.data(), count, lcid, ids.data());
        ReplyWith(reply, hr);
        for (DISPID id : ids)
            reply.U32(static_cast<std::uint32_t>(id));
        return;
    }
    case 6:
        Com::Remote::ServeInvoke(args, reply, connection, dispatch);
        return;
    default:
        ReplyWith(reply, RPC_E_INVALIDMETHOD);
    }
}

void ServeRunnable(IRunnableObject* runnable, std::uint16_t slot, Reader& args, Writer& reply)
{
    switch (slot) {
    case 3: {
        CLSID clsid = IID_NULL;
        ReplyWith(reply, runnable->GetRunningClass(&clsid));
        reply.Guid(clsid);
        return;
    }
    case 4:
        ReplyWith(reply, runnable->Run(nullptr));
        return;
    case 5:
        // IsRunning returns a plain BOOL, so S_OK stands for the status and the answer follows as
        // 1 or 0.
        ReplyWith(reply, S_OK);
        reply.U32(runnable->IsRunning() ? 1 : 0);
        return;
    case 6: {
        const BOOL lock = args.U32() != 0;
        const BOOL closes = args.U32() != 0;
        ReplyWith(reply, args.Ok() ? runnable->LockRunning(lock, closes) : E_INVALIDARG);
        return;
    }
    case 7: {
        const BOOL contained = args.U32() != 0;
        ReplyWith(reply, args.Ok() ? runnable->SetContainedObject(contained) : E_INVALIDARG);
        return;
    }
    default:
        ReplyWith(reply, RPC_E_INVALIDMETHOD);
    }
}

void ServeObject(Connection* connection, std::uint64_t id, REFIID iid, std::uint16_t slot, Reader& args,
                 Writer& reply)
{
    State& state = TheState();
    if (id == 0) {
        // These three fields are read for each process request, whatever the slot, so a sender has
        // to include them even where, as for lending, they go unused.
        const CLSID clsid = args.Guid();
        const IID asked = args.Guid();
        const std::wstring name = args.Text();
        if (slot == kLendSlot) {
            const std::uint64_t lent = args.U64();
            GUID token{};
            // The token starts as zero and is sent even when lending fails, so the reply keeps one
            // layout.
            const HRESULT hr = args.Ok() ? Lend(lent, connection, token) : E_INVALIDARG;
            ReplyWith(reply, hr);
            reply.Guid(token);
            return;
        }
        auto* provider = state.provider;
        CComPtr<IUnknown> object;
        HRESULT hr = E_INVALIDARG;
        if (args.Ok() && slot == static_cast<std::uint16_t>(Com::Remote::ProcessObject::Loan)) {
            // Attach takes over the reference TakeLoan returns without adding one. A null result
            // means there is nothing to hand over and is reported as RPC_E_DISCONNECTED.
            object.Attach(TakeLoan(clsid));
            hr = object ? S_OK : RPC_E_DISCONNECTED;
        } else if (args.Ok()) {
            hr = provider ? provider(static_cast<Com::Remote::ProcessObject>(slot), clsid, name, &object)
                          : REGDB_E_CLASSNOTREG;
        }
        CComPtr<IUnknown> typed;
        if (SUCCEEDED(hr))
            hr = object->QueryInterface(asked, reinterpret_cast<void**>(&typed));
        ReplyWith(reply, hr);
        if (SUCCEEDED(hr))
            Com::Remote::WriteInterface(reply, connection, typed);
        return;
    }
    CComPtr<IUnknown> identity = FindExported(id, connection);
    if (!identity) {
        ReplyWith(reply, RPC_E_DISCONNECTED);
        return;
    }
    if (IsEqualIID(iid, IID_IUnknown)) {
        if (slot != 0) {
            ReplyWith(reply, RPC_E_INVALIDMETHOD);
            return;
        }
        const IID asked = args.Guid();
        CComPtr<IUnknown> typed;
        // Only tells whether the interface is supported: typed is released on return and no
        // reference is sent with the status.
        ReplyWith(reply, args.Ok() ? identity->QueryInterface(asked, reinterpret_cast<void**>(&typed)) : E_INVALIDARG);
        return;
    }
    CComPtr<IUnknown> typed;
    // Asking for exactly iid is what makes the static_casts of typed.p below valid, each being
    // done after iid was compared with that interface.
    if (FAILED(identity->QueryInterface(iid, reinterpret_cast<void**>(&typed))) || !typed) {
        ReplyWith(reply, E_NOINTERFACE);
        return;
    }
    if (ServeEnumerator(connection, iid, typed, slot, args, reply))
        return;
    if (IsEqualIID(iid, IID_IClassFactory)) {
        auto* factory = static_cast<IClassFactory*>(typed.p);
        if (slot == 3) {
            const IID asked = args.Guid();
            CComPtr<IUnknown> object;
            const HRESULT hr = args.Ok() ? factory->CreateInstance(nullptr, asked, reinterpret_cast<void**>(&object))
                                         : E_INVALIDARG;
            ReplyWith(reply, hr);
            if (SUCCEEDED(hr))
                Com::Remote::WriteInterface(reply, connection, object);
        } else if (slot == 4) {
            const BOOL lock = args.U32() != 0;
            ReplyWith(reply, args.Ok() ? factory->LockServer(lock) : E_INVALIDARG);
        } else {
            ReplyWith(reply, RPC_E_INVALIDMETHOD);
        }
        return;
    }
    if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
        if (slot == 3) {
            CComPtr<IEnumConnectionPoints> points;
            const HRESULT hr = static_cast<IConnectionPointContainer*>(typed.p)->EnumConnectionPoints(&points);
            ReplyWith(reply, hr);
            if (SUCCEEDED(hr))
                Com::Remote::WriteInterface(reply, connection, points);
            return;
        }
        if (slot != 4) {
            ReplyWith(reply, RPC_E_INVALIDMETHOD);
            return;
        }
        const IID asked = args.Guid();
        CComPtr<IConnectionPoint> point;
        const HRESULT hr = args.Ok() ? static_cast<IConnectionPointContainer*>(typed.p)->FindConnectionPoint(asked, &point)
                                     : E_INVALIDARG;
        ReplyWith(reply, hr);
        if (SUCCEEDED(hr))
            Com::Remote::WriteInterface(reply, connection, point);
        return;
    }
    if (IsEqualIID(iid, IID_IConnectionPoint)) {
        auto* point = static_cast<IConnectionPoint*>(typed.p);
        switch (slot) {
        case 3: {
            IID outgoing{};
            const HRESULT hr = point->GetConnectionInterface(&outgoing);
            ReplyWith(reply, hr);
            reply.Guid(outgoing);
            return;
        }
        case 4: {
            CComPtr<IConnectionPointContainer> container;
            const HRESULT hr = point->GetConnectionPointContainer(&container);
            ReplyWith(reply, hr);
            if (SUCCEEDED(hr))
                Com::Remote::WriteInterface(reply, connection, container);
            return;
        }
        case 5: {
            CComPtr<IUnknown> sink;
            // The sink arrives as a reference in the arguments. A null one gives E_POINTER without
            // calling Advise, and the cookie is sent in any case, as 0 unless Advise set it.
            HRESULT hr = Com::Remote::ReadInterface(args, connection, IID_IUnknown, reinterpret_cast<void**>(&sink));
            DWORD cookie = 0;
            if (SUCCEEDED(hr))
                hr = sink ? point->Advise(sink, &cookie) : E_POINTER;
            ReplyWith(reply, hr);
            reply.U32(cookie);
            return;
        }
        case 6: {
            const DWORD cookie = args.U32();
            ReplyWith(reply, args.Ok() ? point->Unadvise(cookie) : E_INVALIDARG);
            return;
        }
        case 7: {
            CComPtr<IEnumConnections> connections;
            const HRESULT hr = point->EnumConnections(&connections);
            ReplyWith(reply, hr);
            if (SUCCEEDED(hr))
                Com::Remote::WriteInterface(reply, connection, connections);
            return;
        }
        default:
            ReplyWith(reply, RPC_E_INVALIDMETHOD);
            return;
        }
    }
    if (IsEqualIID(iid, IID_IRunnableObject)) {
        ServeRunnable(static_cast<IRunnableObject*>(typed.p), slot, args, reply);
        return;
    }
    // Automation interfaces of registered type libraries; the IDispatch slots
    // of a dual one are answered as IDispatch.
    AutomationInterface automation;
    // For a type flagged TYPEFLAG_FDISPATCHABLE, slots 3 to 6 are those of IDispatch: a call to
    // slot 6 goes on to ServeDispatch, while slot 7, the first of its own methods, goes to
    // ServeAutomation. Without the flag, slot 3 already belongs to the interface itself.
    if (!IsEqualIID(iid, IID_IDispatch) && !IsDispatchInterface(iid) && FindAutomationInterface(iid, automation) &&
        !((automation.type->flags & TYPEFLAG_FDISPATCHABLE) && slot >= 3 && slot <= 6)) {
        ServeAutomation(connection, automation, typed, slot, args, reply);
        return;
    }
    // With IID_IDispatch any slot gets here, and ServeDispatch refuses those it does not know;
    // with other IIDs only 3 to 6 do, so slot 7 of an interface not found above ends in
    // E_NOINTERFACE.
    if (IsEqualIID(iid, IID_IDispatch) || (slot >= 3 && slot <= 6)) {
        // A dispatch interface of another IID is answered by the object's IDispatch.
        ServeDispatch(connection, identity, slot, args, reply);
        return;
    }
    ReplyWith(reply, E_NOINTERFACE);
}

} // namespace Com::Remote::Detail
