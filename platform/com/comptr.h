/*
 * Ties a COM reference to the lifetime of a C++ object: copying counts, moving hands the reference
 * over, and destruction releases it. The raw pointer p is either null or owns one reference. Out
 * parameters, Attach and the query functions store references that are already counted, while
 * construction or assignment from a T* adds one.
 */
#pragma once
// Counted interface pointers: CComPtr<T> holds one reference, CComQIPtr<T>
// also takes any interface and asks it for T.

#include "platform/com/activation.h"
#include "platform/com/unknown.h"

#include <type_traits>
#include <memory>
#include <utility>

template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(T* p) noexcept : p(p)
    {
        if (p)
            p->AddRef();
    }
    CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
    CComPtr(CComPtr&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* other) noexcept
    {
        // Assigning the pointer already held changes nothing. Otherwise the new object is counted
        // before the old one is released, as the old one may be what keeps it alive.
        if (other != p) {
            if (other)
                other->AddRef();
            // p has its new value before the old object's Release runs, so code called from there
            // does not find the outgoing pointer here.
            T* old = std::exchange(p, other);
            if (old)
                old->Release();
        }
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) noexcept { return *this = other.p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        // std::addressof is needed because this class's operator& would release the pointer held
        // by other.
        if (this != std::addressof(other)) {
            T* old = std::exchange(p, std::exchange(other.p, nullptr));
            if (old)
                old->Release();
        }
        return *this;
    }

    operator T*() const noexcept { return p; }
    T& operator*() const noexcept { return *p; }
    T* operator->() const noexcept { return p; }
    // For out parameters: the pointer held before is released first.
    T** operator&() noexcept
    {
        // The callee overwrites p without releasing it, so a reference left there would leak.
        // Taking the address therefore empties the pointer, even if the call then fails.
        Release();
        return &p;
    }
    bool operator!() const noexcept { return p == nullptr; }

    void Release() noexcept
    {
        if (T* old = std::exchange(p, nullptr))
            old->Release();
    }
    // Takes over a reference without counting it.
    void Attach(T* other) noexcept
    {
        // The caller's reference becomes this pointer's own, so other is not counted; Detach is
        // the reverse and leaves the release to the caller.
        if (p)
            p->Release();
        p = other;
    }
    T* Detach() noexcept { return std::exchange(p, nullptr); }
    HRESULT CopyTo(T** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = p;
        if (p)
            p->AddRef();
        return S_OK;
    }
    template <class Q>
    HRESULT QueryInterface(Q** out) const noexcept
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The object counts the reference it hands out, so the caller must release it. An empty
        // pointer gives E_POINTER.
        return p ? p->QueryInterface(Com::IidOf<Q>(), reinterpret_cast<void**>(out)) : E_POINTER;
    }
    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
    {
        Release();
        return ::CoCreateInstance(clsid, outer, context, Com::IidOf<T>(), reinterpret_cast<void**>(&p));
    }
    // Whether both pointers belong to one object (by their IUnknown).
    bool IsEqualObject(IUnknown* other) const noexcept
    {
        // Two null pointers are equal, while one null and one object are not.
        if (!p || !other)
            return !p && !other;
        IUnknown* mine = nullptr;
        IUnknown* theirs = nullptr;
        p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&mine));
        other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&theirs));
        // COM identity is defined by the IUnknown pointer; other interface pointers of one object
        // may differ. Both are compared while their references are still held.
        const bool same = mine && mine == theirs;
        if (mine)
            mine->Release();
        if (theirs)
            theirs->Release();
        return same;
    }

    T* p = nullptr;
};

template <class T>
class CComQIPtr : public CComPtr<T> {
public:
    CComQIPtr() noexcept = default;
    CComQIPtr(T* p) noexcept : CComPtr<T>(p) {}
    CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
    // Takes part only when U* does not convert to T*; pointers that do convert use the T*
    // constructor and need no query.
    template <class U, class = std::enable_if_t<!std::is_convertible_v<U*, T*>>>
    CComQIPtr(U* other) noexcept
    {
        if (other)
            other->QueryInterface(Com::IidOf<T>(), reinterpret_cast<void**>(&this->p));
    }
    CComQIPtr& operator=(T* other) noexcept
    {
        CComPtr<T>::operator=(other);
        return *this;
    }
    CComQIPtr& operator=(const CComQIPtr& other) noexcept
    {
        CComPtr<T>::operator=(other.p);
        return *this;
    }
    template <class U, class = std::enable_if_t<!std::is_convertible_v<U*, T*>>>
    CComQIPtr& operator=(U* other) noexcept
    {
        T* asked = nullptr;
        if (other)
            other->QueryInterface(Com::IidOf<T>(), reinterpret_cast<void**>(&asked));
        // The query already counted asked, so it is attached without another AddRef. A failed
        // query leaves this pointer empty, and the old object is released only after the query.
        this->Attach(asked);
        return *this;
    }
};
