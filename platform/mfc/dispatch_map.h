#pragma once
// Dispatch maps: the methods an automation command target answers through
// IDispatch, by DISPID, with their parameter types:
//
//   class CHandler : public CCmdTarget {
//   public:
//       CHandler() { EnableAutomation(); }
//       void OnSelection(LPDISPATCH selection);
//       void OnRightClick(LPDISPATCH selection, BOOL cancel);
//       DECLARE_DISPATCH_MAP()
//   };
//
//   BEGIN_DISPATCH_MAP(CHandler, CCmdTarget)
//       DISP_FUNCTION_ID(CHandler, "WindowSelectionChange", 2001, OnSelection, VT_EMPTY, VTS_DISPATCH)
//       DISP_FUNCTION_ID(CHandler, "WindowBeforeRightClick", 2002, OnRightClick, VT_EMPTY, VTS_DISPATCH VTS_BOOL)
//   END_DISPATCH_MAP()
//
// Members are named without their class. VTS_DISPATCH is an LPDISPATCH
// parameter, VTS_BOOL a BOOL, VTS_NONE none; the result is VT_EMPTY (void). A
// member whose parameters differ from the list does not compile.
//
// Invoke calls an entry's member for DISPATCH_METHOD alone; any other flags,
// or a DISPID without an entry, give DISP_E_MEMBERNOTFOUND; another count
// DISP_E_BADPARAMCOUNT; named arguments DISP_E_NONAMEDARGS. Each argument is
// read as its declared type (dispatch_arguments.h), else DISP_E_TYPEMISMATCH
// with its index in rgvarg in *argErr. A member that throws gives
// DISP_E_EXCEPTION. GetIDsOfNames finds entries by name whatever the case;
// there is no type information.

#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/dispatch_arguments.h"
#include "platform/mfc/cmd_target.h"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#define VTS_NONE ""
#define VTS_DISPATCH "\x09"
#define VTS_BOOL "\x0B"

struct AFX_DISPMAP_ENTRY {
    const wchar_t* lpszName;
    DISPID lDispID;
    const char* lpszParams; // one VARTYPE a character
    VARTYPE vt;             // the result's
    // Reads the arguments (their count checked) and calls the member.
    HRESULT (*pfn)(CCmdTarget* target, const DISPPARAMS& params, UINT* argError);
};

struct AFX_DISPMAP {
    const AFX_DISPMAP* (*pfnGetBaseMap)();
    const AFX_DISPMAP_ENTRY* lpEntries;
};

namespace Afx {

// IDispatch of a command target over its dispatch map.
HRESULT InvokeDispatchMap(CCmdTarget* target, const AFX_DISPMAP* map, DISPID id, REFIID iid, WORD flags,
                          DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
HRESULT DispatchMapIdsOfNames(const AFX_DISPMAP* map, REFIID iid, LPOLESTR* names, UINT count, DISPID* ids);

template <class P>
struct DispatchParameter {
    static constexpr bool kKnown = false;
    static constexpr char kType = 0;
};

template <>
struct DispatchParameter<IDispatch*> {
    static constexpr bool kKnown = true;
    static constexpr char kType = VT_DISPATCH;
    using Holder = CComPtr<IDispatch>;
    static bool Read(const VARIANT& argument, Holder& holder) { return Com::ReadDispatchArgument(argument, holder); }
    static IDispatch* Value(Holder& holder) { return holder.p; }
};

template <>
struct DispatchParameter<BOOL> {
    static constexpr bool kKnown = true;
    static constexpr char kType = VT_BOOL;
    using Holder = BOOL;
    static bool Read(const VARIANT& argument, Holder& holder)
    {
        VARIANT_BOOL value = VARIANT_FALSE;
        if (!Com::ReadBoolArgument(argument, value))
            return false;
        holder = value ? TRUE : FALSE;
        return true;
    }
    static BOOL Value(Holder holder) { return holder; }
};

template <class Member>
struct DispatchMemberTraits;

template <class C, class R, class... Args>
struct DispatchMemberTraits<R (C::*)(Args...)> {
    using Class = C;
    static constexpr std::size_t kCount = sizeof...(Args);

    static constexpr bool Matches(const char* params, VARTYPE result)
    {
        if (!std::is_void_v<R> || result != VT_EMPTY)
            return false;
        constexpr bool known[] = {DispatchParameter<Args>::kKnown..., true};
        constexpr char types[] = {DispatchParameter<Args>::kType..., 0};
        for (std::size_t i = 0; i < kCount; ++i)
            if (!known[i] || params[i] != types[i])
                return false;
        return params[kCount] == 0;
    }

    // Reads every argument (rgvarg holds them last first), then calls.
    template <class T, auto Member, std::size_t... I>
    static HRESULT Call(T* self, const DISPPARAMS& params, UINT* argError, std::index_sequence<I...>)
    {
        std::tuple<typename DispatchParameter<Args>::Holder...> holders{};
        UINT bad = 0;
        const bool read = (ReadOne<Args, I>(params, std::get<I>(holders), bad) && ...);
        if (!read) {
            if (argError)
                *argError = bad;
            return DISP_E_TYPEMISMATCH;
        }
        (self->*Member)(DispatchParameter<Args>::Value(std::get<I>(holders))...);
        return S_OK;
    }

    template <class P, std::size_t I>
    static bool ReadOne(const DISPPARAMS& params, typename DispatchParameter<P>::Holder& holder, UINT& bad)
    {
        const UINT index = params.cArgs - 1 - static_cast<UINT>(I);
        if (DispatchParameter<P>::Read(params.rgvarg[index], holder))
            return true;
        bad = index;
        return false;
    }
};

// Only reached when a member's parameters differ from its list: compiling stops here.
void DispatchHandlerDoesNotMatchItsParameters();

// The parameter list, checked against the member when compiled.
template <class Member>
consteval const char* CheckedDispatchParameters(const char* params, VARTYPE result)
{
    if (!DispatchMemberTraits<Member>::Matches(params, result))
        DispatchHandlerDoesNotMatchItsParameters();
    return params;
}

template <class T, auto Member>
HRESULT DispatchCall(CCmdTarget* target, const DISPPARAMS& params, UINT* argError)
{
    using Traits = DispatchMemberTraits<decltype(Member)>;
    static_assert(std::is_base_of_v<typename Traits::Class, T>, "the member must be one of the dispatch map's class");
    return Traits::template Call<T, Member>(static_cast<T*>(target), params, argError,
                                            std::make_index_sequence<Traits::kCount>{});
}

} // namespace Afx

#define DECLARE_DISPATCH_MAP() \
protected: \
    static const AFX_DISPMAP* GetThisDispatchMap(); \
    const AFX_DISPMAP* GetDispatchMap() const override;

#define BEGIN_DISPATCH_MAP(theClass, baseClass) \
    const AFX_DISPMAP* theClass::GetDispatchMap() const { return GetThisDispatchMap(); } \
    const AFX_DISPMAP* theClass::GetThisDispatchMap() \
    { \
        using TheBaseClass = baseClass; \
        static const AFX_DISPMAP_ENTRY _dispatchEntries[] = {

#define DISP_FUNCTION_ID(theClass, szExternalName, dispid, pfnMember, vtRetVal, vtsParams) \
    {L"" szExternalName, static_cast<DISPID>(dispid), \
     ::Afx::CheckedDispatchParameters<decltype(&theClass::pfnMember)>(vtsParams, vtRetVal), \
     static_cast<VARTYPE>(vtRetVal), &::Afx::DispatchCall<theClass, &theClass::pfnMember>},

#define END_DISPATCH_MAP() \
            {nullptr, 0, nullptr, VT_EMPTY, nullptr}}; \
        static const AFX_DISPMAP dispatchMap = {&TheBaseClass::GetThisDispatchMap, &_dispatchEntries[0]}; \
        return &dispatchMap; \
    }
