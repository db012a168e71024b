/*
 * Checks how a resiliency value is matched against the module's file names, without touching a
 * registry. Two helpers build the raw bytes, one as UTF-16LE with optional filler in front, the
 * other as the wide characters of a string value. The first test runs whole values through the
 * matcher, the second looks at the conversion beneath it.
 */
#include "addin/addin_setup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Bytes = std::basic_string<BYTE>;

// text as UTF-16LE, after `skip` filler bytes.
Bytes Utf16(const std::u16string& text, std::size_t skip = 0)
{
    // An odd skip puts the text at an odd offset, which a search in steps of two bytes would miss.
    Bytes bytes(skip, 0x7F);
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
}

// A REG_SZ's data as the registry hands it out here: wide characters.
Bytes WideData(const std::wstring& text)
{
    const auto* first = reinterpret_cast<const BYTE*>(text.c_str());
    // The added 1 takes in the terminating zero, which therefore also appears in converted data.
    return Bytes(first, first + (text.size() + 1) * sizeof(wchar_t));
}

TEST(DisabledItemMatch, FindsEitherFileNameAtAnyOffsetWithoutCase)
{
    const struct {
        const char* what;
        DWORD type;
        Bytes data;
        bool named;
    } cases[] = {
        {"the path at an even offset", REG_BINARY, Utf16(u"C:\\Addin\\OvantaPowerPointAddin.dll", 4), true},
        {"capitals at an odd offset", REG_BINARY, Utf16(u"c:\\x\\OVANTAPOWERPOINTADDIN.DLL", 3), true},
        {"this platform's file", REG_BINARY, Utf16(u"/opt/vorlane/bin/OvantaPowerPointAddin.so", 1), true},
        {"the name ends the data exactly", REG_BINARY, Utf16(u"OvantaPowerPointAddin.so"), true},
        {"a longer name containing it", REG_BINARY, Utf16(u"MyOvantaPowerPointAddin.dll.bak"), true},
        {"a shorter name", REG_BINARY, Utf16(u"OvantaPowerPoint.dll"), false},
        {"a different spelling", REG_BINARY, Utf16(u"OvantaPowerpointAdin.dll"), false},
        {"the name cut by the data's end", REG_BINARY, Utf16(u"OvantaPowerPointAddin.dl"), false},
        {"the name as 8-bit text", REG_BINARY, Bytes(reinterpret_cast<const BYTE*>("OvantaPowerPointAddin.dll"), 25), false},
        {"empty data", REG_BINARY, Bytes(), false},
        {"a wide string value", REG_SZ, WideData(L"D:\\OvantaPowerPointAddin.DLL"), true},
        {"a wide string of another module", REG_EXPAND_SZ, WideData(L"D:\\Other.dll"), false},
        {"a DWORD", REG_DWORD, Bytes{1, 0, 0, 0}, false},
    };
    // The name cut to ".dl" has 48 bytes: too few for the 50 of the .dll name, and against the .so
    // name it differs at the letter after the dot.
    for (const auto& c : cases)
        EXPECT_EQ(Addin::DisabledItemNamesModule(c.type, c.data.data(), c.data.size()), c.named) << c.what;
}

TEST(DisabledItemMatch, StringDataBecomesUtf16WithSurrogatesAndIgnoresAPartialUnit)
{
    std::wstring text = L"a\U0001F600";
    Bytes data = WideData(text);
    data.push_back(0x41); // part of a character: dropped
    EXPECT_EQ(Addin::DisabledItemBytes(REG_SZ, data.data(), data.size()),
              (Bytes{0x61, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    // Binary data is copied as it is, even when its length is no whole number of characters.
    EXPECT_EQ(Addin::DisabledItemBytes(REG_BINARY, data.data(), 3), Bytes(data.data(), 3));
    // The null pointer is refused before the claimed length of 10 is used.
    EXPECT_FALSE(Addin::DataNamesFile(nullptr, 10, L"x"));
}

} // namespace
