/*
 * Exercises the task allocator at its edges (zero bytes, null blocks, growth) and the conversions
 * between GUIDs and their registry texts, including the separate error codes for class and
 * interface texts.
 */
#include "platform/com/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TaskMemoryTest, AllocatesResizesAndFrees)
{
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
    auto* block = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(block, nullptr);
    // Four bytes take the three letters and the terminator, filling the block exactly.
    std::memcpy(block, "abc", 4);
    // Growing from 4 to 65536 bytes makes a move likely, and the text must survive it.
    block = static_cast<char*>(CoTaskMemRealloc(block, 1 << 16));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr); // freed
    CoTaskMemFree(nullptr);
    void* fresh = CoTaskMemRealloc(nullptr, 8);
    EXPECT_NE(fresh, nullptr);
    CoTaskMemFree(fresh);
}

TEST(GuidTextTest, RegistryFormsInBothDirections)
{
    const CLSID clsid = Win32::MakeGuid("{85804426-4ef2-4fd0-a32a-9f77371c1d62}");
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(clsid, &text), S_OK);
    // The input was lower case; the text produced is upper case.
    EXPECT_STREQ(text, L"{85804426-4EF2-4FD0-A32A-9F77371C1D62}");
    CoTaskMemFree(text);
    ASSERT_EQ(StringFromIID(IID_IUnknown, &text), S_OK);
    EXPECT_STREQ(text, L"{00000000-0000-0000-C000-000000000046}");
    CoTaskMemFree(text);
    EXPECT_EQ(StringFromCLSID(clsid, nullptr), E_INVALIDARG);

    // The failing texts lack the braces, are one digit short, or end in a G, which is no hex
    // digit.
    const struct {
        const wchar_t* text;
        HRESULT clsidResult;
        HRESULT iidResult;
    } cases[] = {
        {L"{85804426-4EF2-4fd0-A32A-9F77371C1D62}", S_OK, S_OK},
        {L"{85804426-4ef2-4fd0-a32a-9f77371c1d62}", S_OK, S_OK},
        {L"85804426-4EF2-4fd0-A32A-9F77371C1D62", CO_E_CLASSSTRING, CO_E_IIDSTRING},
        {L"{85804426-4EF2-4fd0-A32A-9F77371C1D6}", CO_E_CLASSSTRING, CO_E_IIDSTRING},
        {L"{85804426-4EF2-4fd0-A32A-9F77371C1D6G}", CO_E_CLASSSTRING, CO_E_IIDSTRING},
    };
    for (const auto& c : cases) {
        CLSID parsed{};
        EXPECT_EQ(CLSIDFromString(c.text, &parsed), c.clsidResult);
        // A rejected text must not leave the expected CLSID behind.
        EXPECT_EQ(IsEqualCLSID(parsed, clsid), c.clsidResult == S_OK);
        IID iid{};
        EXPECT_EQ(IIDFromString(c.text, &iid), c.iidResult);
    }
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, IID_NULL));
    EXPECT_FALSE(IsEqualGUID(clsid, GUID_NULL));
}

} // namespace
