#pragma once
// CObject and run-time class information: the class name, the base class, and
// creation by class for classes declared dynamically creatable.

#include "platform/win32/types.h"

#include <cstddef>

class CObject;

struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;

    // A new object, or null when the class is not dynamically creatable.
    CObject* CreateObject() const;
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
    // The registered class of that name (classes register when their
    // IMPLEMENT_ macro's object is initialised); null when unknown.
    static const CRuntimeClass* FromName(LPCSTR className);
};

namespace Afx {
// Adds a class to the by-name list.
struct ClassRegistration {
    explicit ClassRegistration(const CRuntimeClass* runtimeClass);
};
} // namespace Afx

class CObject {
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* runtimeClass) const;

    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name) \
public: \
    static const CRuntimeClass class##class_name; \
    const CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name) \
    static CObject* CreateObject();

#define IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, create) \
    const CRuntimeClass class_name::class##class_name = {#class_name, static_cast<int>(sizeof(class_name)), create, \
                                                         RUNTIME_CLASS(base_class_name)}; \
    static const Afx::ClassRegistration _afxRegister##class_name(RUNTIME_CLASS(class_name)); \
    const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* class_name::CreateObject() { return new class_name; } \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::CreateObject)

// The object as class_name*, or null when it is of another class.
#define DYNAMIC_DOWNCAST(class_name, object) \
    (static_cast<class_name*>(Afx::DynamicDownCast(RUNTIME_CLASS(class_name), object)))
#define STATIC_DOWNCAST(class_name, object) (static_cast<class_name*>(object))

namespace Afx {
CObject* DynamicDownCast(const CRuntimeClass* runtimeClass, CObject* object);
} // namespace Afx
