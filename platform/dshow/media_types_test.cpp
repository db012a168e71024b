/*
 * Checks that the major type GUIDs carry their four characters in Data1, both as a number and as
 * bytes in memory.
 */
#include "platform/dshow/media_types.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

std::wstring RegistryForm(const GUID& guid)
{
    // 38 characters with braces and dashes, plus the terminator, which StringFromGUID2 counts too.
    wchar_t text[39] = {};
    EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
    return text;
}

TEST(MediaTypes, MajorTypesAreTheirFourCCsInTheFixedForm)
{
    EXPECT_EQ(MAKEFOURCC('v', 'i', 'd', 's'), 0x73646976u);
    EXPECT_EQ(RegistryForm(MEDIATYPE_Video), L"{73646976-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(RegistryForm(MEDIATYPE_Audio), L"{73647561-0000-0010-8000-00AA00389B71}");
    // The first four bytes read as the characters themselves.
    EXPECT_EQ(std::memcmp(&MEDIATYPE_Video.Data1, "vids", 4), 0);
    EXPECT_FALSE(IsEqualGUID(MEDIATYPE_Video, GUID_NULL));
    EXPECT_FALSE(IsEqualGUID(MEDIATYPE_Video, MEDIATYPE_Audio));
}

} // namespace
