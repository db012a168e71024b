#pragma once
// IPersist, the class identity of persistent objects (base of the filter
// interfaces), and IPersistStream, which monikers derive from.

#include "platform/com/stream.h"

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistStream : IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;

protected:
    ~IPersistStream() = default;
};

COM_DECLARE_IID(IPersist, "{0000010C-0000-0000-C000-000000000046}")
COM_DECLARE_IID(IPersistStream, "{00000109-0000-0000-C000-000000000046}")
inline constexpr IID IID_IPersist = Com::IidOf<IPersist>();
inline constexpr IID IID_IPersistStream = Com::IidOf<IPersistStream>();
