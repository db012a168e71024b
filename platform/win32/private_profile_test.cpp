/*
 * Checks the reading of ini files through GetPrivateProfileStringW and GetPrivateProfileIntW. Each
 * test writes its own files under the current test root, then looks keys up by the full path that
 * IniPath builds for the same root. Read wraps the string call, so a case can compare the text
 * and, where wanted, the returned count. Between them the tests cover parsing, truncation, number
 * conversion, encodings, unreadable paths and the size limit.
 */
#include "platform/win32/private_profile.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

std::wstring IniPath(const char* name = "Settings.ini")
{
    return Win32::WideFromUtf8((CurrentRoot() / name).string());
}

std::wstring Read(const std::wstring& file, const wchar_t* section, const wchar_t* key,
                  const wchar_t* fallback = L"<none>", DWORD size = 260, DWORD* copied = nullptr)
{
    std::wstring buffer(size, L'#');
    const DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file.c_str());
    if (copied)
        *copied = n;
    return std::wstring(buffer.c_str());
}

} // namespace

TEST(PrivateProfile, EntriesAreTrimmedUnquotedAndFoundWithoutCase)
{
    const std::wstring file = IniPath();
    WriteFile(CurrentRoot() / "Settings.ini",
              "; comment line\n"
              "  [ Flags ]  \n"
              "WhichMethod = 1 \n"
              "Quoted=\"  spaced  \"\n"
              "Single=' one '\n"
              "Half=\"open\n"
              "Empty=\n"
              "  ;Hidden=1\n"
              "line without equals\n"
              "whichmethod=2\n"
              "[Blacklist]\n"
              "Filter_0=bad.dll ;comment\n"
              "[FLAGS]\n"
              "Later=x\n");
    const struct {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* expected;
    } cases[] = {
        {L"Flags", L"WhichMethod", L"1"},          // the first occurrence wins
        {L"flags", L"WHICHMETHOD", L"1"},
        {L"Flags", L"Quoted", L"  spaced  "},      // quotes removed, inner blanks kept
        {L"Flags", L"Single", L" one "},
        {L"Flags", L"Half", L"\"open"},
        {L"Flags", L"Empty", L""},
        {L"Flags", L"Hidden", L"<none>"},          // a comment is no entry
        {L"Flags", L"line without equals", L"<none>"},
        {L"Blacklist", L"Filter_0", L"bad.dll ;comment"},
        {L"Blacklist", L"Filter_1", L"<none>"},
        {L"Flags", L"Later", L"x"},                // a repeated section is read on
        {L"Missing", L"WhichMethod", L"<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(file, c.section, c.key), c.expected) << Win32::ToUtf8(c.section) << "/" << Win32::ToUtf8(c.key);
    // The default 9 stands in only for a missing key. "Empty=" exists, so it converts to 0.
    EXPECT_EQ(GetPrivateProfileIntW(L"flags", L"whichmethod", 9, file.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileIntW(L"Flags", L"Missing", 9, file.c_str()), 9u);
    EXPECT_EQ(GetPrivateProfileIntW(L"Flags", L"Empty", 9, file.c_str()), 0u);
}

TEST(PrivateProfile, StringsAreCutToTheBufferAndCountWhatWasCopied)
{
    const std::wstring file = IniPath();
    // The value has 400 characters and the buffer holds 260, so 259 are copied and the last place
    // takes the NUL. The count leaves the NUL out.
    WriteFile(CurrentRoot() / "Settings.ini", "[S]\nKey=" + std::string(400, 'v') + "\n");
    DWORD copied = 0;
    EXPECT_EQ(Read(file, L"S", L"Key", nullptr, 260, &copied), std::wstring(259, L'v'));
    EXPECT_EQ(copied, 259u);
    EXPECT_EQ(Read(file, L"S", L"Key", nullptr, 1, &copied), L"");
    EXPECT_EQ(copied, 0u);
    // The fallback is cut by the same rule: size 5 leaves "defa" and a count of 4.
    EXPECT_EQ(Read(file, L"S", L"Other", L"defaultvalue", 5, &copied), L"defa");
    EXPECT_EQ(copied, 4u);
    EXPECT_EQ(Read(file, L"S", L"Other", nullptr, 5, &copied), L"");
    EXPECT_EQ(copied, 0u);
    // With size 0 there is no room even for a NUL, so the buffer must stay as it was.
    wchar_t untouched = L'#';
    EXPECT_EQ(GetPrivateProfileStringW(L"S", L"Key", L"d", &untouched, 0, file.c_str()), 0u);
    EXPECT_EQ(untouched, L'#');
}

TEST(PrivateProfile, IntegersTakeASignAndTheLeadingDigits)
{
    const std::wstring file = IniPath();
    WriteFile(CurrentRoot() / "Settings.ini",
              "[N]\nA=42abc\nB=-7\nC=+3\nD=x5\nE=99999999999999999999\nF=-99999999999999999999\nG=\"12\"\n");
    // D exists but has no leading digit, so it gives 0 and not the default -1. E and F overflow
    // and stop at the largest and smallest int, the latter written as -2147483647 - 1 because
    // 2147483648 does not fit an int.
    const struct {
        const wchar_t* key;
        int expected;
    } cases[] = {{L"A", 42}, {L"B", -7}, {L"C", 3}, {L"D", 0}, {L"E", 2147483647}, {L"F", -2147483647 - 1}, {L"G", 12}};
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(GetPrivateProfileIntW(L"N", c.key, -1, file.c_str())), c.expected)
            << Win32::ToUtf8(c.key);
}

TEST(PrivateProfile, BothByteOrderMarksAndBothLineEndsAreRead)
{
    const std::string utf16 = std::string("\xFF\xFE", 2) +
                              Win32::ToUtf16LeBytes(L"[Sektion]\r\nGrüße=Wert ü\r\nZahl=5\r\n");
    // The second file has no line end after "Zahl=5", so the last entry must also be found when
    // the file simply stops.
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"utf8.ini", "[Sektion]\nGrüße=Wert ü\nZahl=5\n"},
        {"utf8bom.ini", "\xEF\xBB\xBF[Sektion]\r\nGrüße=Wert ü\r\nZahl=5"},
        {"utf16.ini", utf16},
    };
    for (const auto& f : files) {
        WriteFile(CurrentRoot() / f.name, f.bytes);
        const std::wstring file = IniPath(f.name);
        EXPECT_EQ(Read(file, L"sektion", L"Grüße"), L"Wert ü") << f.name;
        EXPECT_EQ(GetPrivateProfileIntW(L"Sektion", L"Zahl", 0, file.c_str()), 5u) << f.name;
    }
}

TEST(PrivateProfile, WhatIsNoReadableFileGivesTheDefaults)
{
    const std::filesystem::path folder = CurrentRoot() / "Folder.ini";
    std::filesystem::create_directories(folder);
    const std::filesystem::path fifo = CurrentRoot() / "Fifo.ini";
    // Opening a FIFO for reading blocks while nobody writes to it, so a reader that opened it like
    // a plain file would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The explicit length 20 keeps the embedded NUL, which would otherwise end the string after
    // "Key=a", and cuts the text right after the final K.
    WriteFile(CurrentRoot() / "binary.ini", std::string("[S]\nKey=a\0b\xFF\xFE\x01z\n[S\nK=v\n", 20));
    const std::wstring names[] = {IniPath("Absent.ini"), IniPath("Folder.ini"), IniPath("Fifo.ini"), L""};
    for (const std::wstring& name : names) {
        EXPECT_EQ(Read(name, L"S", L"Key"), L"<none>") << Win32::ToUtf8(name);
        EXPECT_EQ(GetPrivateProfileIntW(L"S", L"Key", 3, name.c_str()), 3u);
    }
    EXPECT_EQ(Read(IniPath("binary.ini"), L"S", L"Key"), std::wstring(L"a"));
    EXPECT_EQ(Read(IniPath("binary.ini"), nullptr, L"Key"), L"<none>");
    EXPECT_EQ(Read(IniPath("binary.ini"), L"S", nullptr), L"<none>");
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"Key", 0, nullptr), 0u);
}

TEST(PrivateProfile, OnlyTheFirstMebibyteIsRead)
{
    // The header and Early take 12 bytes and the filler 1048576, so Late starts at offset 1048589,
    // past the 1048576 bytes that are read.
    std::string bytes = "[S]\nEarly=1\n" + std::string(1024 * 1024, ';') + "\nLate=2\n";
    WriteFile(CurrentRoot() / "big.ini", bytes);
    const std::wstring file = IniPath("big.ini");
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"Early", 0, file.c_str()), 1u);
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"Late", 0, file.c_str()), 0u);
}
