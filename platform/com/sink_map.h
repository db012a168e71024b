#pragma once
// Simple dispatch sinks: an object takes the events of a source's dispatch
// interface through one base IDispEventSimpleImpl<id, Owner, &diid> per
// source, and its sink map binds each event (sink id and DISPID) to a
// member, described by an _ATL_FUNC_INFO:
//
//   inline constexpr _ATL_FUNC_INFO kClickInfo = {CC_STDCALL, VT_EMPTY, 2, {VT_DISPATCH, VT_BOOL | VT_BYREF}};
//
//   class Owner : public IDispEventSimpleImpl<7580, Owner, &DIID_ButtonEvents> {
//   public:
//       void OnClick(IDispatch* control, VARIANT_BOOL* cancel);
//       BEGIN_SINK_MAP(Owner)
//           SINK_ENTRY_INFO(7580, DIID_ButtonEvents, 1, OnClick, &kClickInfo)
//       END_SINK_MAP()
//   };
//
//   using ClickSink = IDispEventSimpleImpl<7580, Owner, &DIID_ButtonEvents>;
//   ClickSink::DispEventAdvise(button);   // E_FAIL while advised
//
// The info must be constexpr: a handler whose parameters or result differ
// from it does not compile. Parameter types: VT_DISPATCH is IDispatch*,
// VT_BOOL | VT_BYREF is VARIANT_BOOL* (the caller's own pointer); a VT_EMPTY
// result is void.
//
// A sink answers IUnknown, IDispatch and its DIID; it lives in its owner, so
// AddRef and Release count nothing. An event without an entry is answered
// S_OK and calls nothing; a wrong argument count or type calls nothing and
// fails. When the owner is destroyed, a sink still advised is unadvised and
// then disconnected from other processes, whose later calls then answer
// RPC_E_DISCONNECTED.

#include "platform/com/comptr.h"
#include "platform/com/connection_points.h"
#include "platform/com/dispatch.h"
#include "platform/com/dispatch_arguments.h"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

enum CALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_MSCPASCAL = 2, CC_PASCAL = 2, CC_MACPASCAL = 3, CC_STDCALL = 4 };

#define _ATL_MAX_VARTYPES 8

struct _ATL_FUNC_INFO {
    CALLCONV cc;
    VARTYPE vtReturn;
    SHORT nParams;
    VARTYPE pVarTypes[_ATL_MAX_VARTYPES];
};

template <class T>
struct _ATL_EVENT_ENTRY {
    UINT nControlID;
    const IID* piid;
    DISPID dispid;
    // Checks the arguments and calls the handler of owner (a T).
    HRESULT (*pfn)(void* owner, const DISPPARAMS& params, UINT* argError);
    const _ATL_FUNC_INFO* pInfo;
};

// The cookie of a sink that is not advised.
inline constexpr DWORD kNoEventAdvice = 0xFEFEFEFE;

namespace Com::Detail {

// What the sinks share, apart from finding their owner's handlers.
class SimpleSinkBase : public IDispatch {
public:
    SimpleSinkBase(const SimpleSinkBase&) = delete;
    SimpleSinkBase& operator=(const SimpleSinkBase&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    // While the sink's own end unadvises it (its owner already gone): calls nothing.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    // kNoEventAdvice while not advised.
    DWORD m_dwEventCookie = kNoEventAdvice;

protected:
    explicit SimpleSinkBase(REFIID diid);
    // Unadvises a sink still advised, then disconnects it.
    ~SimpleSinkBase();

    HRESULT Advise(IUnknown* source);
    HRESULT Unadvise(IUnknown* source);
    // Runs an entry's call; an exception becomes DISP_E_EXCEPTION.
    HRESULT CallEntry(HRESULT (*call)(void* owner, const DISPPARAMS& params, UINT* argError), void* owner,
                      DISPID dispid, DISPPARAMS* params, EXCEPINFO* exception, UINT* argError);

    const IID& m_diid;

private:
    CComPtr<IConnectionPoint> m_point; // while advised
};

// The parameter types a sink handler may take, by their VARTYPE.
template <class P>
struct SinkParameter {
    static constexpr bool kKnown = false;
    static constexpr VARTYPE kType = VT_EMPTY;
};

template <>
struct SinkParameter<IDispatch*> {
    static constexpr bool kKnown = true;
    static constexpr VARTYPE kType = VT_DISPATCH;
    using Holder = CComPtr<IDispatch>;
    static bool Read(const VARIANT& argument, Holder& holder) { return ReadDispatchArgument(argument, holder); }
    static IDispatch* Value(Holder& holder) { return holder.p; }
};

template <>
struct SinkParameter<VARIANT_BOOL*> {
    static constexpr bool kKnown = true;
    static constexpr VARTYPE kType = VT_BOOL | VT_BYREF;
    using Holder = VARIANT_BOOL*;
    static bool Read(const VARIANT& argument, Holder& holder) { return ReadBoolReferenceArgument(argument, holder); }
    static VARIANT_BOOL* Value(Holder& holder) { return holder; }
};

template <class Handler>
struct SinkHandlerTraits;

template <class C, class R, class... Args>
struct SinkHandlerTraits<R (C::*)(Args...)> {
    using Class = C;
    using Result = R;
    static constexpr std::size_t kCount = sizeof...(Args);

    template <std::size_t... I>
    static constexpr bool Matches(const _ATL_FUNC_INFO& info, std::index_sequence<I...>)
    {
        return info.nParams == static_cast<SHORT>(kCount) && kCount <= _ATL_MAX_VARTYPES &&
               ((SinkParameter<Args>::kKnown && SinkParameter<Args>::kType == info.pVarTypes[I]) && ...);
    }
    static constexpr bool Matches(const _ATL_FUNC_INFO& info)
    {
        return std::is_void_v<R> && info.vtReturn == VT_EMPTY && Matches(info, std::index_sequence_for<Args...>{});
    }

    // Reads every argument (rgvarg holds them last first), then calls.
    template <class T, auto Member, std::size_t... I>
    static HRESULT Call(T* owner, const DISPPARAMS& params, UINT* argError, std::index_sequence<I...>)
    {
        std::tuple<typename SinkParameter<Args>::Holder...> holders{};
        UINT bad = 0;
        const bool read = (ReadOne<Args, I>(params, std::get<I>(holders), bad) && ...);
        if (!read) {
            if (argError)
                *argError = bad;
            return DISP_E_TYPEMISMATCH;
        }
        (owner->*Member)(SinkParameter<Args>::Value(std::get<I>(holders))...);
        return S_OK;
    }

    template <class P, std::size_t I>
    static bool ReadOne(const DISPPARAMS& params, typename SinkParameter<P>::Holder& holder, UINT& bad)
    {
        const UINT index = params.cArgs - 1 - static_cast<UINT>(I);
        if (SinkParameter<P>::Read(params.rgvarg[index], holder))
            return true;
        bad = index;
        return false;
    }
};

// The entry's call: the handler checked against its info when compiled, the
// count and the arguments when called.
template <class T, auto Member, const _ATL_FUNC_INFO* Info>
HRESULT SinkCall(void* owner, const DISPPARAMS& params, UINT* argError)
{
    using Traits = SinkHandlerTraits<decltype(Member)>;
    static_assert(std::is_base_of_v<typename Traits::Class, T>, "the handler must be a member of the sink map's class");
    static_assert(Traits::Matches(*Info), "SinkHandlerDoesNotMatchItsInfo: the handler's parameters or result differ "
                                          "from its _ATL_FUNC_INFO");
    if (params.cArgs != Traits::kCount)
        return DISP_E_BADPARAMCOUNT;
    return Traits::template Call<T, Member>(static_cast<T*>(owner), params, argError,
                                            std::make_index_sequence<Traits::kCount>{});
}

} // namespace Com::Detail

template <UINT nID, class T, const IID* pdiid>
class IDispEventSimpleImpl : public Com::Detail::SimpleSinkBase {
public:
    // Advises this sink on the source's connection point for the DIID
    // (FindConnectionPoint). E_FAIL while advised.
    HRESULT DispEventAdvise(IUnknown* source) { return Advise(source); }
    // Withdraws the advice from the source; the cookie becomes kNoEventAdvice.
    HRESULT DispEventUnadvise(IUnknown* source) { return Unadvise(source); }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                     EXCEPINFO* exception, UINT* argError) override
    {
        for (const _ATL_EVENT_ENTRY<T>* entry = T::_GetSinkMap(); entry->piid; ++entry) {
            if (entry->nControlID == nID && entry->dispid == dispid && IsEqualIID(*entry->piid, *pdiid))
                return CallEntry(entry->pfn, static_cast<T*>(this), dispid, params, exception, argError);
        }
        return S_OK;
    }

protected:
    IDispEventSimpleImpl() : SimpleSinkBase(*pdiid) {}
    ~IDispEventSimpleImpl() = default;
};

#define BEGIN_SINK_MAP(theClass) \
public: \
    static const _ATL_EVENT_ENTRY<theClass>* _GetSinkMap() \
    { \
        using _SinkMapClass = theClass; \
        static const _ATL_EVENT_ENTRY<theClass> map[] = {

#define SINK_ENTRY_INFO(id, iid, dispid, fn, info) \
    {static_cast<UINT>(id), &(iid), static_cast<DISPID>(dispid), \
     &::Com::Detail::SinkCall<_SinkMapClass, &_SinkMapClass::fn, info>, info},

#define END_SINK_MAP() \
    {0, nullptr, 0, nullptr, nullptr}}; \
        return map; \
    }
