// Converters for the graph tests: each turns one test subtype into another.

#include "platform/dshow/factory.h"
#include "platform/dshow/graph/test_module/graph_test_types.h"
#include "platform/dshow/transform.h"

#include <string>

namespace {

using namespace GraphTest;

// The entry alone decides the behaviour: video of subtype m_entry.in goes in and subtype
// m_entry.out comes out. With Converter(0) that is 10 to 11.
class ConverterFilter : public CTransformFilter {
public:
    ConverterFilter(const ConverterEntry& entry, LPUNKNOWN outer)
        : CTransformFilter(L"Converter", outer, entry.clsid), m_entry(entry)
    {
    }

    HRESULT CheckInputType(const CMediaType* type) override
    {
        // A refuser fails here even for its own input subtype: Converter(16) names A as input, yet
        // a connection offering A still gets VFW_E_TYPE_NOT_ACCEPTED.
        if (m_entry.refuses || !IsEqualGUID(*type->Type(), MEDIATYPE_Video) ||
            !IsEqualGUID(*type->Subtype(), Subtype(m_entry.in)))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override
    {
        // Compares just the output subtype; the input type is ignored here because CheckInputType
        // judges it.
        return IsEqualGUID(*out->Subtype(), Subtype(m_entry.out)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        // One type is offered, at position 0. VFW_S_NO_MORE_ITEMS is a success code, so a caller
        // has to compare with S_OK to notice the end.
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = VideoType(Subtype(m_entry.out));
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        request->cBuffers = std::max<LONG>(request->cBuffers, 1);
        // One 32-bit frame takes 64 * 48 * 4 = 12288 bytes. Taking the maximum keeps a larger size
        // or count that was already requested.
        request->cbBuffer = std::max<LONG>(request->cbBuffer, kWidth * kHeight * 4);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }

private:
    ConverterEntry m_entry;
};

// Makes converters for one entry, of which it keeps its own copy. The count starts at 1 for the
// creator, and the last Release deletes the object.
class Factory final : public IClassFactory {
public:
    explicit Factory(const ConverterEntry& entry) : m_entry(entry) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because m_refs is gone once the object has deleted itself.
        const ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* filter = new (std::nothrow) ConverterFilter(m_entry, nullptr);
        if (!filter)
            return E_OUTOFMEMORY;
        // This temporary reference keeps the filter alive during the query. If iid is supported,
        // the caller's reference outlasts the release below; if not, that release destroys the
        // filter.
        filter->NonDelegatingAddRef();
        const HRESULT hr = filter->NonDelegatingQueryInterface(iid, object);
        filter->NonDelegatingRelease();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<ULONG> m_refs{1};
    ConverterEntry m_entry;
};

} // namespace

// Finds the class by trying each index from 0 to 65 (16 + 50 - 1) and comparing class ids.
STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    for (int index = 0; index < kFirstRefuser + kRefusers; ++index) {
        const ConverterEntry entry = Converter(index);
        // Indexes 8 to 15 have no converter and come back as CLSID_NULL; without the first test, a
        // request for CLSID_NULL would match index 8.
        if (!IsEqualCLSID(entry.clsid, CLSID_NULL) && IsEqualCLSID(entry.clsid, clsid)) {
            auto* factory = new (std::nothrow) Factory(entry);
            if (!factory)
                return E_OUTOFMEMORY;
            const HRESULT hr = factory->QueryInterface(iid, object);
            // Drops the creation reference: after a successful query the caller holds the only
            // one, and after a failed query the factory is deleted here.
            factory->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return DShow::CanUnloadNow(); }
