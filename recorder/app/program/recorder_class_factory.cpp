/*
 * Answers class-object requests by sharing the recorder passed in at construction; nothing is
 * allocated, so creation fails only on its arguments.
 */
#include "recorder/app/program/recorder_class_factory.h"

#include "recorder/app/automation/ovanta_recorder_automation.h"

HRESULT CRecorderClassFactory::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        // No AddRef is needed, as the factory's count is a constant 1.
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CRecorderClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!IsEqualIID(iid, IID_IOvantaRecorder) && !IsEqualIID(iid, IID_IUnknown))
        return E_NOINTERFACE;
    // This reference belongs to the caller, whose Release would otherwise drop one it never took.
    m_recorder->AddRef();
    *object = m_recorder;
    return S_OK;
}
