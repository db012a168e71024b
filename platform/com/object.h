#pragma once
// COM objects built in a module: atomic reference counts, table-driven
// QueryInterface, aggregation, class factories and the module lock count
// behind DllGetClassObject and DllCanUnloadNow.
//
// Everything here is header-only, and what touches the lock count is hidden
// from the dynamic linker (COM_MODULE_LOCAL), so that each module (and the
// program) keeps its own count: a module's DllCanUnloadNow counts that
// module's objects only.
//
// An object class derives from Com::UnknownImpl and its interfaces, takes the
// outer unknown as its first constructor argument and lists its interfaces:
//
//   class Thing : public Com::UnknownImpl, public IThing, public IDispatch {
//   public:
//       explicit Thing(IUnknown* outer) : UnknownImpl(outer) {}
//       ...IThing and IDispatch methods, without the IUnknown ones...
//   protected:
//       void* FindInterface(REFIID iid) override
//       {
//           static constexpr Com::InterfaceEntry table[] = {
//               COM_INTERFACE_ENTRY(Thing, IThing),
//               COM_INTERFACE_ENTRY(Thing, IDispatch),
//               {}};
//           return Com::FindInTable(this, table, iid);
//       }
//   };
//
// Com::Object<Thing> adds the IUnknown methods; Com::CreateInstance<Thing>
// makes one. A class that refuses aggregation declares
// `static constexpr bool kAggregatable = false;`.
//
// A module lists its classes for DllGetClassObject and exports only its
// entry points (build it with hidden visibility; STDAPI exports):
//
//   constexpr Com::ClassEntry kClasses[] = {COM_CLASS_ENTRY(CLSID_Thing, Thing), {}};
//   STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
//   {
//       return Com::GetClassObject(kClasses, clsid, iid, object);
//   }
//   STDAPI DllCanUnloadNow() { return Com::CanUnloadModule(); }

#include "platform/com/unknown.h"

#include <atomic>
#include <new>
#include <utility>

// Bound within the module that compiles it, never to another module's copy.
#define COM_MODULE_LOCAL __attribute__((visibility("hidden")))

namespace Com {

// Live objects plus server locks of this module.
COM_MODULE_LOCAL inline std::atomic<LONG>& ModuleLockCount()
{
    static std::atomic<LONG> count{0};
    return count;
}

COM_MODULE_LOCAL inline void LockModule() { ModuleLockCount().fetch_add(1); }

// Never below zero: an unpaired unlock is ignored.
COM_MODULE_LOCAL inline void UnlockModule()
{
    std::atomic<LONG>& count = ModuleLockCount();
    LONG current = count.load();
    while (current > 0 && !count.compare_exchange_weak(current, current - 1)) {
    }
}

COM_MODULE_LOCAL inline LONG ModuleLocks() { return ModuleLockCount().load(); }

// DllCanUnloadNow's answer: S_OK when no object or server lock lives.
COM_MODULE_LOCAL inline HRESULT CanUnloadModule() { return ModuleLocks() == 0 ? S_OK : S_FALSE; }

// One row of an interface table: the IID and the cast from the object to it.
struct InterfaceEntry {
    const IID* iid = nullptr;
    void* (*cast)(void* object) = nullptr;
};

template <class Class, class Interface>
void* CastTo(void* object)
{
    return static_cast<Interface*>(static_cast<Class*>(object));
}

#define COM_INTERFACE_ENTRY(Class, Interface) \
    ::Com::InterfaceEntry { &::Com::IidOf<Interface>(), &::Com::CastTo<Class, Interface> }
// For an IID answered by an interface type of another name (a dispatch
// interface answered by IDispatch).
#define COM_INTERFACE_ENTRY_IID(iid, Class, Interface) \
    ::Com::InterfaceEntry { &(iid), &::Com::CastTo<Class, Interface> }

// The interface for iid from a table that ends with an empty row; null if absent.
template <class Class>
void* FindInTable(Class* object, const InterfaceEntry* table, REFIID iid)
{
    for (; table->iid; ++table)
        if (IsEqualIID(*table->iid, iid))
            return table->cast(static_cast<void*>(object));
    return nullptr;
}

// The non-delegating unknown: owns the reference count and answers IUnknown
// with itself. When aggregated, the object's interfaces delegate to the outer
// unknown and only the outer holds the non-delegating one.
class UnknownImpl {
public:
    static constexpr bool kAggregatable = true;

    COM_MODULE_LOCAL explicit UnknownImpl(IUnknown* outer = nullptr) : m_outer(outer), m_inner(this)
    {
        LockModule();
    }
    UnknownImpl(const UnknownImpl&) = delete;
    UnknownImpl& operator=(const UnknownImpl&) = delete;
    COM_MODULE_LOCAL virtual ~UnknownImpl()
    {
        if (m_countsModule)
            UnlockModule();
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object)
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = &m_inner;
            NonDelegatingAddRef();
            return S_OK;
        }
        void* found = FindInterface(iid);
        if (!found)
            return E_NOINTERFACE;
        // Every interface reaches IUnknown at its start; its AddRef counts on
        // the controlling unknown.
        static_cast<IUnknown*>(found)->AddRef();
        *object = found;
        return S_OK;
    }

    ULONG NonDelegatingAddRef() { return m_refs.fetch_add(1) + 1; }

    ULONG NonDelegatingRelease()
    {
        const ULONG left = m_refs.fetch_sub(1) - 1;
        if (left == 0) {
            m_refs.store(1); // a Release from the destructor must not delete twice
            delete this;
        }
        return left;
    }

    // The unknown that controls this object's lifetime and identity.
    IUnknown* GetOwner() { return m_outer ? m_outer : &m_inner; }
    IUnknown* GetNonDelegatingUnknown() { return &m_inner; }
    bool IsAggregated() const { return m_outer != nullptr; }

    // Runs once after construction, with one reference held; a failure
    // destroys the object and is the creation's result.
    virtual HRESULT FinalConstruct() { return S_OK; }

protected:
    struct NoModuleLock {};
    // For objects that do not keep their module loaded (class factories).
    COM_MODULE_LOCAL UnknownImpl(IUnknown* outer, NoModuleLock)
        : m_outer(outer), m_inner(this), m_countsModule(false)
    {
    }

    // The interface for iid (never IUnknown), or null.
    virtual void* FindInterface(REFIID iid) = 0;

private:
    class Inner final : public IUnknown {
    public:
        explicit Inner(UnknownImpl* owner) : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
        {
            return m_owner->NonDelegatingQueryInterface(iid, object);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_owner->NonDelegatingRelease(); }

    private:
        UnknownImpl* m_owner;
    };

    std::atomic<ULONG> m_refs{0};
    IUnknown* m_outer;
    Inner m_inner;
    bool m_countsModule = true;
};

// The complete object: T with the IUnknown methods of all its interfaces
// going to the controlling unknown.
template <class T>
class COM_MODULE_LOCAL Object final : public T {
public:
    template <class... Args>
    explicit Object(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return this->GetOwner()->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return this->GetOwner()->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return this->GetOwner()->Release(); }
};

// Makes a T with (outer, args...) and asks it for iid. With an outer unknown
// only IUnknown may be asked for, and only of an aggregatable class
// (CLASS_E_NOAGGREGATION otherwise). *object is null on failure.
template <class T, class... Args>
COM_MODULE_LOCAL HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object, Args&&... args) noexcept
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer && (!T::kAggregatable || !IsEqualIID(iid, IID_IUnknown)))
        return CLASS_E_NOAGGREGATION;
    Object<T>* created = nullptr;
    try {
        created = new Object<T>(outer, std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    created->NonDelegatingAddRef();
    HRESULT hr = E_FAIL;
    try {
        hr = created->FinalConstruct();
    } catch (...) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr))
        hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return hr;
}

// Typed form for objects made inside a module: CreateInstance<Thing>(&thing, args...).
template <class T, class I, class... Args>
COM_MODULE_LOCAL HRESULT CreateInstance(I** object, Args&&... args) noexcept
{
    return CreateInstance<T>(nullptr, IidOf<I>(), reinterpret_cast<void**>(object), std::forward<Args>(args)...);
}

using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);

template <class T>
COM_MODULE_LOCAL HRESULT CreateFunctionFor(IUnknown* outer, REFIID iid, void** object)
{
    return CreateInstance<T>(outer, iid, object);
}

// A class factory over a creation function. LockServer counts as a module
// lock; the factory itself does not keep the module loaded.
class COM_MODULE_LOCAL ClassFactory : public UnknownImpl, public IClassFactory {
public:
    ClassFactory(IUnknown* outer, CreateFunction create) : UnknownImpl(outer, NoModuleLock{}), m_create(create) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer && !IsEqualIID(iid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        try {
            return m_create(outer, iid, object);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            LockModule();
        else
            UnlockModule();
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
    }

private:
    CreateFunction m_create;
};

// One creatable class of a module.
struct ClassEntry {
    const CLSID* clsid = nullptr;
    CreateFunction create = nullptr;
};

#define COM_CLASS_ENTRY(clsid, Class) \
    ::Com::ClassEntry { &(clsid), &::Com::CreateFunctionFor<Class> }

// DllGetClassObject over a table that ends with an empty row: a class factory
// for a listed class (IUnknown or IClassFactory), else CLASS_E_CLASSNOTAVAILABLE.
COM_MODULE_LOCAL inline HRESULT GetClassObject(const ClassEntry* table, REFCLSID clsid, REFIID iid,
                                               void** object) noexcept
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    for (; table->clsid; ++table)
        if (IsEqualCLSID(*table->clsid, clsid))
            return CreateInstance<ClassFactory>(nullptr, iid, object, table->create);
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace Com

