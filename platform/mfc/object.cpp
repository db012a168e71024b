/*
 * Answers run-time type questions by walking chains of CRuntimeClass records joined by base
 * pointers, and finds classes by name in one shared list. ClassRegistration objects append to that
 * list and FromName scans it, both under its mutex. IsKindOf starts at the virtual
 * GetRuntimeClass, so it judges the object's actual class.
 */
#include "platform/mfc/object.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct ClassList {
    std::mutex mutex;
    std::vector<const CRuntimeClass*> classes;
};

ClassList& Classes()
{
    // Created on first use, so registrations in other source files work whatever the order of
    // static initialisation.
    static ClassList* list = new ClassList; // outlives every static registration
    return *list;
}

} // namespace

// The null base pointer is what ends the walk in IsDerivedFrom.
const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

BOOL CObject::IsKindOf(const CRuntimeClass* runtimeClass) const
{
    return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    // Compares record addresses, not names, and begins with this class, so a class counts as
    // derived from itself.
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == base)
            return TRUE;
    return FALSE;
}

const CRuntimeClass* CRuntimeClass::FromName(LPCSTR className)
{
    if (!className)
        return nullptr;
    ClassList& list = Classes();
    std::lock_guard lock(list.mutex);
    // With two classes of one name, the one registered first is found.
    for (const CRuntimeClass* c : list.classes)
        if (std::strcmp(c->m_lpszClassName, className) == 0)
            return c;
    return nullptr;
}

namespace Afx {

ClassRegistration::ClassRegistration(const CRuntimeClass* runtimeClass)
{
    ClassList& list = Classes();
    std::lock_guard lock(list.mutex);
    list.classes.push_back(runtimeClass);
}

CObject* DynamicDownCast(const CRuntimeClass* runtimeClass, CObject* object)
{
    return object && object->IsKindOf(runtimeClass) ? object : nullptr;
}

} // namespace Afx
