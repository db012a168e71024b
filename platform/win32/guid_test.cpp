/*
 * Checks GUID constants at compile time and the text conversions at run time. One known GUID with
 * a different value in each byte serves throughout, so a swapped or misplaced byte shows up in the
 * comparison. It is also preloaded into results that a call is expected to clear, since a null
 * start would hide a missing write.
 */
#include "platform/win32/guid.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>

namespace {

// The same value built in three ways, with braces, without them in lower case, and from separate
// fields, so the assertions below can compare them.
constexpr GUID kKnown = Win32::MakeGuid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
constexpr GUID kKnownWithoutBraces = Win32::MakeGuid("00112233-4455-6677-8899-aabbccddeeff");
DEFINE_GUID(kDefined, 0x00112233, 0x4455, 0x6677, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF);

// These hold at compile time, so a parser that mixes up fields or byte order stops the build
// before any test runs.
static_assert(kKnown.Data1 == 0x00112233 && kKnown.Data2 == 0x4455 && kKnown.Data3 == 0x6677);
static_assert(kKnown.Data4[0] == 0x88 && kKnown.Data4[7] == 0xFF);
static_assert(IsEqualGUID(kKnown, kKnownWithoutBraces) && IsEqualGUID(kKnown, kDefined));
static_assert(!IsEqualGUID(kKnown, GUID_NULL));

// The result 39 counts the NUL, so the 38 visible characters fit well within the 64 places.
std::wstring Text(const GUID& guid)
{
    wchar_t text[64] = {};
    EXPECT_EQ(StringFromGUID2(guid, text, 64), 39);
    return text;
}

} // namespace

TEST(Guid, WritesTheRegistryFormInUpperCase)
{
    EXPECT_EQ(Text(kKnown), L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
    EXPECT_EQ(Text(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");

    // Size 38 would hold the visible characters but not the NUL, so it must give 0; 39 is the
    // smallest that works, and a larger buffer still reports 39.
    struct Case {
        int size;
        int result;
    } cases[] = {{0, 0}, {38, 0}, {39, 39}, {100, 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        wchar_t text[100];
        // The filler makes a write visible: after a refused call the first character must still be
        // the filler, not a brace.
        std::wmemset(text, L'#', 100);
        EXPECT_EQ(StringFromGUID2(kKnown, text, c.size), c.result);
        if (c.result)
            EXPECT_EQ(std::wstring(text), L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
        else
            EXPECT_EQ(text[0], L'#');
    }
    EXPECT_EQ(StringFromGUID2(kKnown, nullptr, 39), 0);
}

TEST(Guid, CreatesRandomVersion4GuidsThatRoundTrip)
{
    // Holds the text of each GUID so far; insert reports false in its second member when one comes
    // up again.
    std::set<std::wstring> seen;
    for (int i = 0; i < 50; ++i) {
        GUID guid{};
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        // The top four bits of Data3 hold the version, the first digit of the third text group.
        EXPECT_EQ(guid.Data3 >> 12, 4) << "version";
        // The variant is the top two bits of Data4[0], binary 10, so the fourth text group begins
        // with 8, 9, A or B.
        EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80) << "variant";
        const std::wstring text = Text(guid);
        EXPECT_TRUE(seen.insert(text).second) << "repeated";

        CLSID clsid{};
        ASSERT_EQ(CLSIDFromString(text.c_str(), &clsid), NOERROR);
        EXPECT_TRUE(IsEqualGUID(clsid, guid));
        IID iid{};
        ASSERT_EQ(IIDFromString(text.c_str(), &iid), NOERROR);
        EXPECT_TRUE(IsEqualIID(iid, guid));
    }
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(Guid, ParsesEitherCaseAndANullText)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(L"{00112233-4455-6677-8899-aabbccddeeff}", &clsid), NOERROR);
    EXPECT_TRUE(IsEqualCLSID(clsid, kKnown));
    ASSERT_EQ(CLSIDFromString(L"{00112233-4455-6677-8899-AaBbCcDdEeFf}", &clsid), NOERROR);
    EXPECT_TRUE(IsEqualCLSID(clsid, kKnown));

    // Starts from a non-null value, so the check proves that a null text overwrites the result and
    // does not merely leave it alone.
    clsid = kKnown;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), NOERROR);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
    EXPECT_EQ(CLSIDFromString(L"{00112233-4455-6677-8899-AABBCCDDEEFF}", nullptr), E_INVALIDARG);
}

TEST(Guid, RejectsMalformedTextAndClearsTheResult)
{
    // Some entries fail on length or braces alone. Others keep the full 38 characters and get as
    // far as the digit loop, such as the one with its first dash a place early, where the dash is
    // read as the second digit of a pair and rejected.
    const wchar_t* cases[] = {
        L"",
        L"{}",
        L"00112233-4455-6677-8899-AABBCCDDEEFF",
        L"{00112233-4455-6677-8899-AABBCCDDEEFF",
        L"00112233-4455-6677-8899-AABBCCDDEEFF}",
        L"{00112233-4455-6677-8899-AABBCCDDEEFF} ",
        L" {00112233-4455-6677-8899-AABBCCDDEEFF}",
        L"{00112233-4455-6677-8899-AABBCCDDEEF}",
        L"{00112233-4455-6677-8899-AABBCCDDEEFF0}",
        L"{0011223-34455-6677-8899-AABBCCDDEEFF}",
        L"{00112233-4455-6677-8899_AABBCCDDEEFF}",
        L"{00112233-4455-6677-88G9-AABBCCDDEEFF}",
        L"{00112233-4455-6677-8899-AABBCCDDEE F}",
        L"{0x112233-4455-6677-8899-AABBCCDDEEFF}",
        L"(00112233-4455-6677-8899-AABBCCDDEEFF)",
        L"ProgId.Of.Something",
    };
    for (const wchar_t* text : cases) {
        // Narrows the text one character at a time for the failure message, which works because
        // the cases are plain ASCII.
        SCOPED_TRACE(std::string(text, text + std::wcslen(text)));
        // Both results start as the known GUID, so each must be actively reset to null by the
        // failing call.
        CLSID clsid = kKnown;
        EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_NULL));
        IID iid = kKnown;
        EXPECT_EQ(IIDFromString(text, &iid), CO_E_IIDSTRING);
        EXPECT_TRUE(IsEqualIID(iid, IID_NULL));
    }
}
