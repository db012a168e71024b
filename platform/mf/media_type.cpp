/*
 * Implements the media type object on top of the shared attribute store, so a type is nothing but
 * its attributes. Comparison takes snapshots of both types and works on those copies, setting one
 * flag for each aspect that matches. Conversion to the older AM_MEDIA_TYPE form is left to the
 * library's converter, and the block it makes goes to the caller, who hands it back for release.
 * The factory at the end is how other code gets an instance.
 */
#include "platform/mf/attribute_store.h"
#include "platform/mf/mfapi.h"

namespace MediaFoundation {

namespace {

// User data is compared under its own flag, and the two frame rate range keys do not count as a
// difference at all.
bool IgnoredForFormatData(REFGUID key)
{
    return IsEqualGUID(key, MF_MT_USER_DATA) || IsEqualGUID(key, MF_MT_FRAME_RATE_RANGE_MIN) ||
           IsEqualGUID(key, MF_MT_FRAME_RATE_RANGE_MAX);
}

std::vector<AttributeStore::Item> FormatItems(std::vector<AttributeStore::Item> items)
{
    std::erase_if(items, [](const AttributeStore::Item& item) { return IgnoredForFormatData(item.first); });
    return items;
}

// The pointer points into the given vector, so it is valid only while that vector lives unchanged.
const PROPVARIANT* FindItem(const std::vector<AttributeStore::Item>& items, REFGUID key)
{
    for (const auto& item : items)
        if (IsEqualGUID(item.first, key))
            return &item.second.value();
    return nullptr;
}

// A key missing on either side, or on both, counts as different: two empty types do not share a
// major type.
bool SameItem(const std::vector<AttributeStore::Item>& a, const std::vector<AttributeStore::Item>& b, REFGUID key)
{
    const PROPVARIANT* x = FindItem(a, key);
    const PROPVARIANT* y = FindItem(b, key);
    return x && y && PropValuesEqual(*x, *y);
}

class MediaType : public AttributesImpl<IMFMediaType> {
public:
    explicit MediaType(IUnknown* outer) : AttributesImpl(outer) {}

    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override
    {
        if (!major)
            return E_POINTER;
        return m_store.GetGUID(MF_MT_MAJOR_TYPE, major);
    }

    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override
    {
        if (!compressed)
            return E_POINTER;
        // The call's result is ignored. The starting zero stands for a missing attribute, so a
        // type that says nothing about independence reports as compressed.
        UINT32 independent = 0;
        m_store.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent);
        *compressed = independent == 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) override
    {
        if (!other || !flags)
            return E_INVALIDARG;
        *flags = 0;
        const auto theirs = SnapshotOf(other);
        const auto mine = m_store.Snapshot();
        if (SameItem(mine, theirs, MF_MT_MAJOR_TYPE))
            *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        if (SameItem(mine, theirs, MF_MT_SUBTYPE))
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        const auto a = FormatItems(mine);
        const auto b = FormatItems(theirs);
        // The type with fewer items must be contained in the other. Three items against the same
        // three plus a bit rate still match, and the order of the two types does not matter.
        const auto& smaller = a.size() <= b.size() ? a : b;
        const auto& larger = a.size() <= b.size() ? b : a;
        bool subset = true;
        for (const auto& item : smaller) {
            const PROPVARIANT* found = FindItem(larger, item.first);
            if (!found || !PropValuesEqual(*found, item.second.value())) {
                subset = false;
                break;
            }
        }
        if (subset)
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
        // Unlike the major type and subtype, user data absent on both sides counts as equal;
        // absent on one side it does not.
        const PROPVARIANT* userA = FindItem(mine, MF_MT_USER_DATA);
        const PROPVARIANT* userB = FindItem(theirs, MF_MT_USER_DATA);
        if ((!userA && !userB) || (userA && userB && PropValuesEqual(*userA, *userB)))
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        constexpr DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                              MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        return *flags == all ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetRepresentation(GUID representation, LPVOID* result) override
    {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        // The general representation becomes GUID_NULL, which lets the converter pick the format
        // block. A caller passing GUID_NULL itself is refused just below.
        const GUID format = IsEqualGUID(representation, AM_MEDIA_TYPE_REPRESENTATION) ? GUID_NULL : representation;
        if (IsEqualGUID(format, GUID_NULL) && !IsEqualGUID(representation, AM_MEDIA_TYPE_REPRESENTATION))
            return MF_E_UNSUPPORTED_REPRESENTATION;
        AM_MEDIA_TYPE* type = nullptr;
        const HRESULT hr = MFCreateAMMediaTypeFromMFMediaType(this, format, &type);
        if (SUCCEEDED(hr))
            *result = type;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID value) override
    {
        // The GUID can be ignored because GetRepresentation hands out an AM_MEDIA_TYPE whichever
        // format was asked for.
        DeleteMediaType(static_cast<AM_MEDIA_TYPE*>(value));
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(MediaType, IMFMediaType),
                                                        COM_INTERFACE_ENTRY(MediaType, IMFAttributes), {}};
        return Com::FindInTable(this, table, iid);
    }
};

} // namespace
} // namespace MediaFoundation

HRESULT MFCreateMediaType(IMFMediaType** type)
{
    if (!type)
        return E_POINTER;
    return Com::CreateInstance<MediaFoundation::MediaType>(type);
}
