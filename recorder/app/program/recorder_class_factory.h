#pragma once
// The class object of OvantaRecorder: every creation hands out the one
// application object's IOvantaRecorder. It counts no references of its own.

#include "platform/com/unknown.h"

struct IOvantaRecorder;

class CRecorderClassFactory final : public IClassFactory {
public:
    explicit CRecorderClassFactory(IOvantaRecorder* recorder) : m_recorder(recorder) {}
    virtual ~CRecorderClassFactory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // CLASS_E_NOAGGREGATION with an outer object; IOvantaRecorder and
    // IUnknown only (E_NOINTERFACE also for IDispatch).
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    IOvantaRecorder* m_recorder;
};
