/*
 * Tests that a copied PROPVARIANT owns its data apart from the source, that interface pointers are
 * counted, and that unsupported input is refused with an empty target. Sources are built by hand
 * from task-allocator blocks, copied, compared, and then both sides are cleared. Tracked reports
 * its construction and destruction through a bool of the test, which makes the last Release
 * visible.
 */
#include "platform/com/com.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An object that reports its death.
class Tracked : public Com::UnknownImpl, public IPersist {
public:
    // The flag must outlive the object, since the destructor writes through it.
    Tracked(IUnknown* outer, bool* alive) : UnknownImpl(outer), m_alive(alive) { *m_alive = true; }
    ~Tracked() override { *m_alive = false; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        *clsid = CLSID_NULL;
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Tracked, IPersist), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    bool* m_alive;
};

// Gives a text its own task-allocator block, because PropVariantClear passes a VT_LPWSTR pointer
// to CoTaskMemFree and a literal could not be freed that way.
LPWSTR TaskText(const wchar_t* text)
{
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(copy, text, bytes);
    return copy;
}

TEST(PropVariant, CopiesEveryTypeDeeplyAndClearsIt)
{
    static const BYTE bytes[] = {1, 2, 3, 4, 5};
    CLSID clsid = Win32::MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");

    std::vector<PROPVARIANT> values;
    // One v is reused for all entries: push_back copies its bits, so the vector's element becomes
    // the owner of a block and v is overwritten without being cleared.
    PROPVARIANT v;
    PropVariantInit(&v);
    values.push_back(v);
    v.vt = VT_I4, v.lVal = -7, values.push_back(v);
    v.vt = VT_UI4, v.ulVal = 4000000000u, values.push_back(v);
    // The low 32 bits of this number are zero, so a copy that moved only those would fail the
    // comparison.
    v.vt = VT_I8, v.hVal.QuadPart = -(1LL << 40), values.push_back(v);
    v.vt = VT_UI8, v.uhVal.QuadPart = (1ULL << 63) + 5, values.push_back(v);
    v.vt = VT_R8, v.dblVal = 29.97, values.push_back(v);
    v.vt = VT_CLSID, v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID))), *v.puuid = clsid, values.push_back(v);
    v.vt = VT_LPWSTR, v.pwszVal = TaskText(L"\\\\?\\usb#vid_046d"), values.push_back(v);
    v.vt = VT_VECTOR | VT_UI1, v.caub.cElems = sizeof bytes;
    v.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(sizeof bytes));
    std::memcpy(v.caub.pElems, bytes, sizeof bytes);
    values.push_back(v);
    // The empty vector: a null pointer is accepted when the count is 0.
    v.vt = VT_VECTOR | VT_UI1, v.caub.cElems = 0, v.caub.pElems = nullptr, values.push_back(v);

    for (PROPVARIANT& source : values) {
        SCOPED_TRACE(source.vt);
        PROPVARIANT copy;
        ASSERT_EQ(PropVariantCopy(&copy, &source), S_OK);
        EXPECT_EQ(copy.vt, source.vt);
        switch (source.vt) {
        case VT_CLSID:
            // A different address with equal contents shows a deep copy. A shared block would be
            // freed twice, by the clear of copy and the clear of source.
            EXPECT_NE(copy.puuid, source.puuid);
            EXPECT_TRUE(IsEqualGUID(*copy.puuid, clsid));
            break;
        case VT_LPWSTR:
            EXPECT_NE(copy.pwszVal, source.pwszVal);
            EXPECT_STREQ(copy.pwszVal, source.pwszVal);
            break;
        case VT_VECTOR | VT_UI1:
            EXPECT_EQ(copy.caub.cElems, source.caub.cElems);
            if (source.caub.cElems) {
                EXPECT_NE(copy.caub.pElems, source.caub.pElems);
                EXPECT_EQ(std::memcmp(copy.caub.pElems, bytes, sizeof bytes), 0);
            }
            break;
        default:
            // Compares eight bytes even for the 32-bit types, which works because the copy takes
            // over the whole union, unused bytes included.
            EXPECT_EQ(copy.uhVal.QuadPart, source.uhVal.QuadPart);
        }
        EXPECT_EQ(PropVariantClear(&copy), S_OK);
        EXPECT_EQ(copy.vt, VT_EMPTY);
        EXPECT_EQ(PropVariantClear(&source), S_OK);
    }
}

TEST(PropVariant, HoldsInterfacesWithAReference)
{
    bool alive = false;
    IPersist* object = nullptr;
    ASSERT_EQ(Com::CreateInstance<Tracked>(&object, &alive), S_OK);
    PROPVARIANT source;
    PropVariantInit(&source);
    source.vt = VT_UNKNOWN;
    source.punkVal = object; // takes the creation's reference
    PROPVARIANT copy;
    // The copy raises the count from 1 to 2. Clearing source brings it back to 1 and the object
    // lives; clearing copy brings it to 0 and the destructor resets the flag.
    ASSERT_EQ(PropVariantCopy(&copy, &source), S_OK);
    EXPECT_EQ(copy.punkVal, object);
    PropVariantClear(&source);
    EXPECT_TRUE(alive);
    PropVariantClear(&copy);
    EXPECT_FALSE(alive);
}

TEST(PropVariant, RefusesWhatItCannotCopy)
{
    struct Case {
        const char* what;
        VARTYPE vt;
        HRESULT expected;
    };
    const Case cases[] = {
        {"an unknown type", 0x7FF, DISP_E_BADVARTYPE},
        {"a type outside the list", VT_DATE, DISP_E_BADVARTYPE},
        {"a vector of another type", VT_VECTOR | VT_I4, DISP_E_BADVARTYPE},
        {"a byte vector with a count and no bytes", VT_VECTOR | VT_UI1, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        PROPVARIANT source;
        PropVariantInit(&source);
        source.vt = c.vt;
        // Gives the byte vector a count of 16 while pElems stays null. The other cases are refused
        // by their vt before the count is looked at.
        source.caub.cElems = 16;
        PROPVARIANT target;
        // Junk in target means that VT_EMPTY afterwards must come from the call itself.
        std::memset(&target, 0xAB, sizeof target);
        EXPECT_EQ(PropVariantCopy(&target, &source), c.expected) << c.what;
        EXPECT_EQ(target.vt, VT_EMPTY) << c.what;
    }
    PROPVARIANT unknown;
    PropVariantInit(&unknown);
    unknown.vt = 0x7FF;
    EXPECT_EQ(PropVariantClear(&unknown), DISP_E_BADVARTYPE);
    EXPECT_EQ(unknown.vt, VT_EMPTY);
    // unknown is VT_EMPTY by now, a type that can be copied, so the null target alone causes the
    // refusal.
    EXPECT_EQ(PropVariantCopy(nullptr, &unknown), E_INVALIDARG);
}

} // namespace
