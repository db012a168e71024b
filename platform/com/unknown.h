#pragma once
// IUnknown and IClassFactory, and the tie of every interface type to its IID
// (Com::IidOf<T>() where Windows code writes __uuidof(T)).
//
// Declaring an interface:
//
//   struct IThing : IUnknown {
//       virtual HRESULT STDMETHODCALLTYPE Frob(LONG) = 0;
//   };
//   COM_DECLARE_IID(IThing, "{01234567-89AB-CDEF-0123-456789ABCDEF}")
//
// COM_DECLARE_IID goes at global scope, after the interface.

#include "platform/com/com_errors.h"
#include "platform/win32/guid.h"
#include "platform/win32/types.h"

#include <type_traits>


#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
// An exported entry point of a module (DllGetClassObject and its kin).
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT STDAPICALLTYPE

namespace Com {

// Specialised by COM_DECLARE_IID for every interface type.
template <class T>
struct InterfaceTraits;

template <class T>
constexpr const IID& IidOf()
{
    return InterfaceTraits<T>::iid;
}

} // namespace Com

#define COM_DECLARE_IID(Interface, text)                                   \
    template <>                                                            \
    struct Com::InterfaceTraits<Interface> {                               \
        static constexpr IID iid = Win32::MakeGuid(text);                  \
    };

// The (REFIID, void**) pair for an interface pointer's address.
#define IID_PPV_ARGS(pp) ::Com::IidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), \
                         ::Com::PpvArg(pp)

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

    // Typed form: QueryInterface(&thing) asks for IidOf<Thing>().
    template <class Q>
    HRESULT QueryInterface(Q** object)
    {
        return QueryInterface(Com::IidOf<Q>(), reinterpret_cast<void**>(object));
    }

protected:
    ~IUnknown() = default; // objects are destroyed through Release
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;

COM_DECLARE_IID(IUnknown, "{00000000-0000-0000-C000-000000000046}")
COM_DECLARE_IID(IClassFactory, "{00000001-0000-0000-C000-000000000046}")

inline constexpr IID IID_IUnknown = Com::IidOf<IUnknown>();
inline constexpr IID IID_IClassFactory = Com::IidOf<IClassFactory>();

namespace Com {

template <class T>
void** PpvArg(T** pp)
{
    static_assert(std::is_base_of_v<IUnknown, T>, "IID_PPV_ARGS needs an interface pointer");
    return reinterpret_cast<void**>(pp);
}

} // namespace Com
