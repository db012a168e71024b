/*
 * Exercises the attribute store made by MFCreateAttributes through its COM interface: typed set
 * and get, buffer sizes, item order, copying and comparison, and the helpers that pack two 32-bit
 * numbers into one 64-bit value. Each test builds its own stores through MakeStore, so the tests
 * share nothing but constant keys. Within a test the steps build on one another: index and count
 * checks depend on the sets, resets and deletes before them.
 */
#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/mf/mfapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr GUID kA = Win32::MakeGuid("11111111-0000-0000-0000-000000000001");
constexpr GUID kB = Win32::MakeGuid("11111111-0000-0000-0000-000000000002");
constexpr GUID kC = Win32::MakeGuid("11111111-0000-0000-0000-000000000003");

CComPtr<IMFAttributes> MakeStore()
{
    CComPtr<IMFAttributes> store;
    // EXPECT is used because the ASSERT macros work only in functions that return void, and this
    // one returns the store. The 4 is an initial size, not a limit: the first test puts seven
    // items in such a store.
    EXPECT_EQ(MFCreateAttributes(&store, 4), S_OK);
    return store;
}

TEST(MediaAttributes, EachTypeReadsBackAndOtherTypesAreRefused)
{
    CComPtr<IMFAttributes> store = MakeStore();
    CComPtr<IMFAttributes> inner = MakeStore();
    const UINT8 blob[] = {1, 2, 3};
    // These keys are separate from kA, kB and kC, so kC stays absent from this store and can stand
    // for a missing key below.
    const GUID keys[] = {Win32::MakeGuid("21000000-0000-0000-0000-000000000001"),
                         Win32::MakeGuid("21000000-0000-0000-0000-000000000002"),
                         Win32::MakeGuid("21000000-0000-0000-0000-000000000003"),
                         Win32::MakeGuid("21000000-0000-0000-0000-000000000004"),
                         Win32::MakeGuid("21000000-0000-0000-0000-000000000005"),
                         Win32::MakeGuid("21000000-0000-0000-0000-000000000006"),
                         Win32::MakeGuid("21000000-0000-0000-0000-000000000007")};
    ASSERT_EQ(store->SetUINT32(keys[0], 7), S_OK);
    ASSERT_EQ(store->SetUINT64(keys[1], 0x1234567890ull), S_OK);
    ASSERT_EQ(store->SetDouble(keys[2], 2.5), S_OK);
    ASSERT_EQ(store->SetGUID(keys[3], kA), S_OK);
    ASSERT_EQ(store->SetString(keys[4], L"caméra"), S_OK);
    ASSERT_EQ(store->SetBlob(keys[5], blob, sizeof blob), S_OK);
    ASSERT_EQ(store->SetUnknown(keys[6], inner), S_OK);

    // Runs parallel to keys: types[i] is the type that the set on keys[i] must have recorded, so a
    // new entry needs both arrays and the loop bound changed.
    const MF_ATTRIBUTE_TYPE types[] = {MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_UINT64, MF_ATTRIBUTE_DOUBLE,
                                       MF_ATTRIBUTE_GUID,   MF_ATTRIBUTE_STRING, MF_ATTRIBUTE_BLOB,
                                       MF_ATTRIBUTE_IUNKNOWN};
    for (int i = 0; i < 7; ++i) {
        MF_ATTRIBUTE_TYPE type{};
        ASSERT_EQ(store->GetItemType(keys[i], &type), S_OK);
        EXPECT_EQ(type, types[i]) << i;
    }
    UINT32 u32 = 0;
    UINT64 u64 = 0;
    double d = 0;
    GUID g{};
    EXPECT_EQ(store->GetUINT32(keys[0], &u32), S_OK);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(store->GetUINT64(keys[1], &u64), S_OK);
    EXPECT_EQ(u64, 0x1234567890ull);
    EXPECT_EQ(store->GetDouble(keys[2], &d), S_OK);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(store->GetGUID(keys[3], &g), S_OK);
    EXPECT_TRUE(IsEqualGUID(g, kA));
    CComPtr<IMFAttributes> back;
    EXPECT_EQ(store->GetUnknown(keys[6], IID_PPV_ARGS(&back)), S_OK);
    EXPECT_EQ(back.p, inner.p);

    // Wrong type: MF_E_INVALIDTYPE and nothing written; missing: MF_E_ATTRIBUTENOTFOUND.
    u32 = 99;
    EXPECT_EQ(store->GetUINT32(keys[1], &u32), MF_E_INVALIDTYPE);
    EXPECT_EQ(u32, 99u);
    EXPECT_EQ(store->GetUINT64(keys[0], &u64), MF_E_INVALIDTYPE);
    EXPECT_EQ(store->GetGUID(keys[4], &g), MF_E_INVALIDTYPE);
    EXPECT_EQ(store->GetUINT32(kC, &u32), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(store->GetItem(kC, nullptr), MF_E_ATTRIBUTENOTFOUND);
    // With a null value pointer GetItem only answers whether the key exists.
    EXPECT_EQ(store->GetItem(keys[0], nullptr), S_OK);

    PROPVARIANT signedValue{};
    signedValue.vt = VT_I4;
    signedValue.lVal = -1;
    // VT_I4 is none of the seven types set above, so the set is refused and kC is not added: the
    // count below stays 7 instead of 8.
    EXPECT_EQ(store->SetItem(kC, signedValue), MF_E_INVALIDTYPE);
    UINT32 count = 0;
    store->GetCount(&count);
    EXPECT_EQ(count, 7u);
}

TEST(MediaAttributes, StringsAndBlobsRefuseShortBuffersWithoutWriting)
{
    CComPtr<IMFAttributes> store = MakeStore();
    const UINT8 blob[] = {9, 8, 7, 6};
    ASSERT_EQ(store->SetString(kA, L"abc"), S_OK);
    ASSERT_EQ(store->SetBlob(kB, blob, sizeof blob), S_OK);

    UINT32 length = 0;
    EXPECT_EQ(store->GetStringLength(kA, &length), S_OK);
    EXPECT_EQ(length, 3u);
    wchar_t text[4] = {L'x', L'x', L'x', L'x'};
    // The size counts the terminator while the reported length does not: abc has length 3 but
    // needs 4 characters, so 3 is refused and 4 just fits.
    EXPECT_EQ(store->GetString(kA, text, 3, &length), MF_E_BUFFERTOOSMALL);
    EXPECT_EQ(text[0], L'x');
    EXPECT_EQ(store->GetString(kA, text, 4, &length), S_OK);
    EXPECT_EQ(std::wstring(text), L"abc");

    LPWSTR allocated = nullptr;
    EXPECT_EQ(store->GetAllocatedString(kA, &allocated, &length), S_OK);
    EXPECT_EQ(std::wstring(allocated), L"abc");
    CoTaskMemFree(allocated);

    UINT8 out[4] = {0, 0, 0, 0};
    UINT32 size = 0;
    EXPECT_EQ(store->GetBlob(kB, out, 3, &size), MF_E_BUFFERTOOSMALL);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(store->GetBlob(kB, out, 4, &size), S_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(out, blob, 4), 0);
    UINT8* copy = nullptr;
    EXPECT_EQ(store->GetAllocatedBlob(kB, &copy, &size), S_OK);
    EXPECT_EQ(std::memcmp(copy, blob, 4), 0);
    CoTaskMemFree(copy);

    // Values are copies: changing the source after the set changes nothing.
    UINT8 changing[2] = {1, 2};
    store->SetBlob(kC, changing, 2);
    changing[0] = 50;
    store->GetBlob(kC, out, 4, &size);
    EXPECT_EQ(out[0], 1);
}

TEST(MediaAttributes, KeepInsertionOrderAndAResetKeyKeepsItsIndex)
{
    CComPtr<IMFAttributes> store = MakeStore();
    store->SetUINT32(kA, 1);
    store->SetUINT32(kB, 2);
    store->SetUINT32(kC, 3);
    store->SetUINT64(kA, 10); // reset with another type, same index

    GUID key{};
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(store->GetItemByIndex(0, &key, &value), S_OK);
    EXPECT_TRUE(IsEqualGUID(key, kA));
    // Index 0 still belongs to kA, but the item now carries the 64-bit type of the second set.
    EXPECT_EQ(value.vt, VT_UI8);
    PropVariantClear(&value);
    ASSERT_EQ(store->GetItemByIndex(2, &key, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(key, kC));
    // Four sets left three keys, since the reset added none, so index 3 is the first one out of
    // range.
    EXPECT_EQ(store->GetItemByIndex(3, &key, nullptr), E_INVALIDARG);

    EXPECT_EQ(store->DeleteItem(kB), S_OK);
    EXPECT_EQ(store->DeleteItem(kB), S_OK); // absent: nothing to do
    // Deleting kB closes the gap: kC moves from index 2 to index 1.
    ASSERT_EQ(store->GetItemByIndex(1, &key, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(key, kC));

    CComPtr<IMFAttributes> copy = MakeStore();
    copy->SetUINT32(kB, 77); // replaced by the copy
    // The target's kB must vanish: store now holds only kA and kC, and a leftover kB would make
    // the match on all items fail.
    ASSERT_EQ(store->CopyAllItems(copy), S_OK);
    BOOL same = FALSE;
    EXPECT_EQ(store->Compare(copy, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    ASSERT_EQ(copy->GetItemByIndex(0, &key, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(key, kA));
}

TEST(MediaAttributes, CompareByMatchType)
{
    // ours {A=1, B=2}; theirs varies.
    struct Row {
        const char* name;
        std::vector<std::pair<GUID, UINT32>> theirs;
        bool ourItems, theirItems, allItems, intersection, smaller;
    };
    // The first two flags ask whether one side's items all occur in the other with equal values;
    // intersection compares only the keys both have, so disjoint stores pass; smaller checks the
    // store with fewer items against the other. For disjoint, their single kC is the smaller side
    // and is missing in ours, hence false. For empty there is nothing to check on their side,
    // hence true.
    const Row rows[] = {
        {"equal", {{kA, 1}, {kB, 2}}, true, true, true, true, true},
        {"superset", {{kA, 1}, {kB, 2}, {kC, 3}}, true, false, false, true, true},
        {"subset", {{kA, 1}}, false, true, false, true, true},
        {"one differs", {{kA, 1}, {kB, 5}}, false, false, false, false, false},
        {"disjoint", {{kC, 3}}, false, false, false, true, false},
        {"empty", {}, false, true, false, true, true},
    };
    CComPtr<IMFAttributes> ours = MakeStore();
    ours->SetUINT32(kA, 1);
    ours->SetUINT32(kB, 2);
    for (const Row& row : rows) {
        CComPtr<IMFAttributes> theirs = MakeStore();
        for (const auto& [key, value] : row.theirs)
            theirs->SetUINT32(key, value);
        const std::pair<MF_ATTRIBUTES_MATCH_TYPE, bool> checks[] = {
            {MF_ATTRIBUTES_MATCH_OUR_ITEMS, row.ourItems},       {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, row.theirItems},
            {MF_ATTRIBUTES_MATCH_ALL_ITEMS, row.allItems},       {MF_ATTRIBUTES_MATCH_INTERSECTION, row.intersection},
            {MF_ATTRIBUTES_MATCH_SMALLER, row.smaller}};
        for (const auto& [type, expected] : checks) {
            // Starts as the opposite of the expected answer, so a Compare that returns S_OK
            // without writing result fails the row.
            BOOL result = !expected;
            EXPECT_EQ(ours->Compare(theirs, type, &result), S_OK);
            EXPECT_EQ(result != FALSE, expected) << row.name << " match type " << type;
        }
    }
    // A store compared with itself takes its one lock without deadlock.
    BOOL self = FALSE;
    EXPECT_EQ(ours->Compare(ours, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &self), S_OK);
    EXPECT_TRUE(self);
}

TEST(MediaAttributes, SizeAndRatioHelpersPackHighAndLow)
{
    CComPtr<IMFAttributes> store = MakeStore();
    ASSERT_EQ(MFSetAttributeSize(store, MF_MT_FRAME_SIZE, 1920, 1080), S_OK);
    UINT64 packed = 0;
    store->GetUINT64(MF_MT_FRAME_SIZE, &packed);
    // The first number goes in the high 32 bits: width 1920 above, height 1080 below.
    EXPECT_EQ(packed, (1920ull << 32) | 1080);
    UINT32 n = 0;
    UINT32 d = 0;
    MFSetAttributeRatio(store, MF_MT_FRAME_RATE, 30000, 1001);
    EXPECT_EQ(MFGetAttributeRatio(store, MF_MT_FRAME_RATE, &n, &d), S_OK);
    EXPECT_EQ(n, 30000u);
    EXPECT_EQ(d, 1001u);
    EXPECT_EQ(MFGetAttributeSize(store, MF_MT_PIXEL_ASPECT_RATIO, &n, &d), MF_E_ATTRIBUTENOTFOUND);
    // kA is absent from this store, so the helper returns the caller's default, 42.
    EXPECT_EQ(MFGetAttributeUINT32(store, kA, 42), 42u);
}

} // namespace
