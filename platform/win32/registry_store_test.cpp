/*
 * Tests the hive file format and the store that keeps hives on disk. The first tests work in
 * memory: a Tree is built by hand, turned into text by FormatHive and read back by ParseHive,
 * which must also refuse malformed text with an error that names the line. The later ones go
 * through the registry calls and then read the XML files below CurrentRoot()/registry directly, so
 * they see what was really written. They look at hives by name and count keys, so they need a root
 * that starts without keys.
 */
#include "platform/win32/registry_store.h"

#include "platform/win32/registry.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace Win32::Registry;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

std::vector<BYTE> Bytes(const void* data, std::size_t size)
{
    const auto* p = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(p, p + size);
}

// Gives string data as the registry holds it, in bytes and normally with its NUL. Wide(L"") is
// therefore one NUL unit, not empty data; withNul = false makes a string value that lacks its
// terminator.
std::vector<BYTE> Wide(std::wstring_view text, bool withNul = true)
{
    std::wstring units(text);
    if (withNul)
        units += L'\0';
    return Bytes(units.data(), units.size() * sizeof(wchar_t));
}

// The returned reference stays valid while more siblings are added, because the parent's vector
// holds pointers and its growth moves those, not the keys.
Key& AddKey(Tree& tree, Key& parent, std::wstring name)
{
    auto key = std::make_unique<Key>();
    key->name = std::move(name);
    // The key takes the current number and the counter moves past it, so each id stays below
    // nextId. ParseHive refuses a hive that breaks this rule.
    key->id = tree.nextId++;
    parent.subkeys.push_back(std::move(key));
    return *parent.subkeys.back();
}

// Compares two keys and, by recursion, everything below them, order included. The ASSERTs on the
// sizes guard the indexing in the loops; a failed one leaves only the current call, and the
// callers go on with the next sub-key.
void ExpectSameKey(const Key& a, const Key& b)
{
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.id, b.id);
    ASSERT_EQ(a.values.size(), b.values.size()) << "in key " << a.id;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        EXPECT_EQ(a.values[i].name, b.values[i].name) << "value " << i;
        EXPECT_EQ(a.values[i].type, b.values[i].type) << "value " << i;
        EXPECT_EQ(a.values[i].data, b.values[i].data) << "value " << i;
    }
    ASSERT_EQ(a.subkeys.size(), b.subkeys.size());
    for (std::size_t i = 0; i < a.subkeys.size(); ++i)
        ExpectSameKey(*a.subkeys[i], *b.subkeys[i]);
}

} // namespace

TEST(RegistryStore, FormatAndParseRoundTripEveryKindOfData)
{
    const DWORD dword = 0xDEADBEEF;
    const std::uint64_t qword = 0x0123456789ABCDEFull;
    const BYTE odd[] = {1, 2, 3};
    // The length is given because the text holds NULs: 3 + 1 + 3 + 1 + 1 = 9 units. Without it the
    // string would end after "one".
    const std::wstring multi(L"one\0two\0\0", 9);

    Tree tree;
    tree.root.values.push_back({L"", REG_SZ, Wide(L"default at the root")});
    Key& software = AddKey(tree, tree.root, L"Software");
    Key& app = AddKey(tree, software, L"Ünïcode & <Markup> \"quoted\" 'single' \U0001F600");
    // Several rows differ only in their bytes: "empty" is a single NUL, "no data" is zero bytes
    // and "unterminated" has no NUL. "odd bytes" and "short dword" hold 3 bytes, which fit neither
    // whole characters nor a DWORD. Each must come back byte for byte with its type.
    const std::vector<Value> values = {
        {L"plain", REG_SZ, Wide(L"C:\\Program Files\\x")},
        {L"markup", REG_EXPAND_SZ, Wide(L"%TEMP%\\<a & b> \"q\"")},
        {L"lines\ttab", REG_SZ, Wide(L"one\ntwo\r\nthree\rfour\x7F")},
        {L"non-ascii", REG_SZ, Wide(L"Grüße, Ωmega, 日本, \U0001F600")},
        {L"lone surrogate", REG_SZ, Wide(std::wstring(1, static_cast<wchar_t>(0xD800)))},
        {L"empty", REG_SZ, Wide(L"")},
        {L"unterminated", REG_SZ, Wide(L"abc", false)},
        {L"no data", REG_SZ, {}},
        {L"odd bytes", REG_SZ, Bytes(odd, sizeof odd)},
        {L"multi", REG_MULTI_SZ, Bytes(multi.data(), multi.size() * sizeof(wchar_t))},
        {L"dword", REG_DWORD, Bytes(&dword, 4)},
        {L"short dword", REG_DWORD, Bytes(odd, 3)},
        {L"qword", REG_QWORD, Bytes(&qword, 8)},
        {L"binary", REG_BINARY, Bytes(odd, sizeof odd)},
        {L"empty binary", REG_BINARY, {}},
        {L"none", REG_NONE, Bytes(odd, 2)},
        {L"unknown type", 0x12345, Bytes(odd, 1)},
    };
    app.values = values;
    AddKey(tree, app, L"Empty");
    Key& deep = AddKey(tree, AddKey(tree, app, L"a"), L"b");
    deep.values.push_back({L"x", REG_DWORD, Bytes(&dword, 4)});
    tree.nextId += 10; // ids of deleted keys are never reused

    const std::string text = FormatHive(tree, "HKEY_CURRENT_USER");
    Tree parsed;
    std::string error;
    ASSERT_TRUE(ParseHive(text, parsed, error)) << error << "\n" << text;
    // The counter has to come from the file itself. Working it out from the highest id in the tree
    // would give a number 10 too low here.
    EXPECT_EQ(parsed.nextId, tree.nextId);
    ExpectSameKey(parsed.root, tree.root);

    // Readable text where the data allow, and line ends from Windows are read too.
    EXPECT_NE(text.find(">C:\\Program Files\\x</value>"), std::string::npos) << text;
    // 0xDEADBEEF in decimal: a DWORD is written as an unsigned number.
    EXPECT_NE(text.find(">3735928559</value>"), std::string::npos) << text;
    // Every LF in the text becomes CRLF. The tree must still match, including the value that holds
    // a bare LF, a CRLF and a bare CR of its own.
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Tree fromCrlf;
    ASSERT_TRUE(ParseHive(crlf, fromCrlf, error)) << error;
    ExpectSameKey(fromCrlf.root, tree.root);
}

TEST(RegistryStore, RejectsMalformedHivesWithTheLine)
{
    // Opens a hive and leaves it open, so each case adds its own content and closing tag. With
    // next-id 9, the id 9 is the first one refused.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hive name=\"HKEY_CURRENT_USER\" next-id=\"9\">\n";
    // The ids run from 2 to 601, well below next-id 2000, and the names differ, so neither of
    // those rules is what this text breaks.
    const std::string deep = [] {
        std::string s = "<hive next-id=\"2000\">";
        for (int i = 0; i < 600; ++i)
            s += "<key name=\"k" + std::to_string(i) + "\" id=\"" + std::to_string(i + 2) + "\">";
        return s;
    }();
    // The junk case passes its length, 12, because it starts with a NUL and would otherwise be an
    // empty string. 4294967296 is 2^32, one more than a DWORD can hold. Names that differ only in
    // case count as repeated, for keys and values alike.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"binary junk", std::string("\x00\x01\xff\xfe garbage", 12)},
        {"not closed", head + "<key name=\"a\" id=\"2\">"},
        {"wrong root", "<registry next-id=\"2\"/>"},
        {"no next-id", "<hive/>"},
        {"unknown element", head + "<folder name=\"a\"/></hive>"},
        {"unknown attribute", head + "<key name=\"a\" id=\"2\" colour=\"red\"/></hive>"},
        {"key without id", head + "<key name=\"a\"/></hive>"},
        {"repeated id", head + "<key name=\"a\" id=\"2\"/><key name=\"b\" id=\"2\"/></hive>"},
        {"id past next-id", head + "<key name=\"a\" id=\"9\"/></hive>"},
        {"repeated key name", head + "<key name=\"a\" id=\"2\"/><key name=\"A\" id=\"3\"/></hive>"},
        {"repeated value name", head + "<value name=\"v\" type=\"REG_SZ\">1</value><value name=\"V\" type=\"REG_SZ\">2</value></hive>"},
        {"backslash in key name", head + "<key name=\"a\\b\" id=\"2\"/></hive>"},
        {"bad type", head + "<value name=\"v\" type=\"REG_WHATEVER\">1</value></hive>"},
        {"bad number", head + "<value name=\"v\" type=\"REG_DWORD\">4294967296</value></hive>"},
        {"bad hex", head + "<value name=\"v\" type=\"REG_BINARY\">0g</value></hive>"},
        {"odd hex", head + "<value name=\"v\" type=\"REG_BINARY\">abc</value></hive>"},
        {"bad entity", head + "<value name=\"&bogus;\" type=\"REG_SZ\">1</value></hive>"},
        {"invalid UTF-8", head + "<value name=\"\xC0\xAF\" type=\"REG_SZ\">1</value></hive>"},
        {"text in a key", head + "<key name=\"a\" id=\"2\">loose text</key></hive>"},
        {"mismatched close", head + "<key name=\"a\" id=\"2\"></value></hive>"},
        {"trailing junk", head + "</hive><hive next-id=\"2\"/>"},
        {"nested too deeply", deep},
    };
    for (const auto& c : cases) {
        Tree tree;
        std::string error;
        EXPECT_FALSE(ParseHive(c.text, tree, error)) << c.what;
        // rfind with position 0 matches only at the start, so the message must begin with "line ",
        // even for an empty text.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << c.what << ": " << error;
    }
}

TEST(RegistryStore, NamesCompareWithoutCase)
{
    const struct {
        std::wstring_view a, b;
        bool equal;
    } cases[] = {
        {L"Software", L"SOFTWARE", true},
        {L"software", L"SoftWare", true},
        {L"Grüße", L"GRÜSSE", false}, // one character each way, no expansion
        {L"straße", L"STRAßE", true},
        {L"Ärger", L"äRGER", true},
        {L"Ωmega", L"ωMEGA", true},
        {L"Файл", L"ФАЙЛ", true},
        {L"a", L"b", false},
        {L"ab", L"a", false},
        {L"", L"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NamesEqual(c.a, c.b), c.equal) << std::string(c.a.begin(), c.a.end());
}

TEST(RegistryStore, CorruptHiveReadsAsEmptyLogsAndIsKeptAsideOnWrite)
{
    const std::filesystem::path file = CurrentRoot() / "registry" / "HKEY_CURRENT_USER.xml";
    // The key Software stands before the broken bytes. That the opens below do not find it shows
    // that nothing parsed before the error is used.
    WriteFile(file, "<hive next-id=\"5\"><key name=\"Software\" id=\"2\">\x01\x02 not a hive");

    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("HKEY_CURRENT_USER.xml cannot be read (line 1"), std::string::npos) << log;
    // Searches again from one past the first hit. Two opens of the same unchanged file must give
    // one message.
    EXPECT_EQ(log.find("cannot be read", log.find("cannot be read") + 1), std::string::npos)
        << "logged once per change of the file: " << log;

    // Captured only to keep expected messages out of the test output; the text is dropped.
    testing::internal::CaptureStderr();
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Fresh", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    testing::internal::GetCapturedStderr();
    RegCloseKey(key);
    // += adds to the file name without a separator, which gives HKEY_CURRENT_USER.xml.corrupt
    // beside the hive.
    std::filesystem::path aside = file;
    aside += ".corrupt";
    EXPECT_NE(ReadFile(aside).find("not a hive"), std::string::npos);
    Tree tree;
    std::string error;
    EXPECT_TRUE(ParseHive(ReadFile(file), tree, error)) << error;
    // An ASSERT, because the next line dereferences the result of the same lookup.
    ASSERT_NE(tree.root.FindSubKey(L"software"), nullptr);
    EXPECT_NE(tree.root.FindSubKey(L"software")->FindSubKey(L"fresh"), nullptr);
}

TEST(RegistryStore, EachHiveIsItsOwnFileBelowTheRoot)
{
    const struct {
        HKEY root;
        const char* file;
    } cases[] = {
        {HKEY_CURRENT_USER, "HKEY_CURRENT_USER.xml"},
        {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE.xml"},
        {HKEY_USERS, "HKEY_USERS.xml"},
    };
    for (const auto& c : cases) {
        const std::wstring name = std::wstring(L"Only in ") + std::wstring(c.file, c.file + std::strlen(c.file));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(c.root, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // A second loop, so that all hives have been written before the first file is checked.
    for (const auto& c : cases) {
        const std::string text = ReadFile(CurrentRoot() / "registry" / c.file);
        EXPECT_NE(text.find(std::string("Only in ") + c.file), std::string::npos) << c.file;
        int keys = 0;
        // Counts opening key tags. Exactly one means that the keys made under the other two roots
        // did not end up in this file.
        for (std::size_t at = text.find("<key "); at != std::string::npos; at = text.find("<key ", at + 1))
            ++keys;
        EXPECT_EQ(keys, 1) << c.file;
    }
}

TEST(RegistryStore, KeysAsDeepAsAllowedAreWrittenAndReadBack)
{
    // Builds a path of exactly kMaxDepth names: one here and kMaxDepth - 1 from the loop.
    std::wstring path = L"k";
    for (std::size_t i = 1; i < kMaxDepth; ++i)
        path += L"\\k";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
    HKEY deeper = nullptr;
    // The key is already at the deepest level, so a single further name must be refused.
    EXPECT_EQ(RegCreateKeyExW(key, L"one too many", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);

    Tree tree;
    std::string error;
    ASSERT_TRUE(ParseHive(ReadFile(CurrentRoot() / "registry" / "HKEY_CURRENT_USER.xml"), tree, error)) << error;
    const Key* bottom = &tree.root;
    // The root is not counted as a level, so kMaxDepth steps from it end at the lowest key. The
    // loop stops at the first missing key instead of dereferencing null.
    for (std::size_t i = 0; i < kMaxDepth && bottom; ++i)
        bottom = bottom->FindSubKey(L"K");
    ASSERT_NE(bottom, nullptr);
    EXPECT_NE(bottom->FindValue(L"V"), nullptr);
}
