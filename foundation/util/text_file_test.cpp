/*
 * Writes small byte sequences to files under the current test root and reads them back through the
 * text reader and the mark detector. The first test checks the decoded text and the untouched
 * output on refusal. The second checks the file position, which the reader relies on to skip the
 * mark.
 */
#include "foundation/util/text_file.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt = Vorlane::Testing;

namespace {

CString Path(const char* name) { return Win32::FromUtf8((vt::CurrentRoot() / name).string()); }

TEST(TextFileTest, ReadsEachMark)
{
    // A row with read false has no text, because the output must then still hold "unchanged".
    struct Case {
        const char* what;
        std::string bytes;
        bool asUtf8;
        bool read;
        const wchar_t* text;
    };
    // The explicit length 12 keeps the bytes after the embedded zero in the file, so it is the
    // reader that stops at "before". The "\x9f" literal is split before "e" because "e" would
    // otherwise count as another hex digit.
    const std::vector<Case> cases = {
        {"no mark", "plain\r\nline two\n", false, true, L"plain\nline two\n"},
        {"UTF-8 mark", "\xef\xbb\xbf" "Gr\xc3\xbc\xc3\x9f" "e", false, true, L"Gr\u00fc\u00dfe"},
        {"no mark, read as UTF-8", "\xe2\x82\xac 5", true, true, L"\u20ac 5"},
        {"a zero byte ends the text", std::string("before\0after", 12), false, true, L"before"},
        {"empty", "", false, true, L""},
        {"UTF-16 little-endian", "\xff\xfeh\0i\0", false, false, nullptr},
        {"UTF-16 big-endian", "\xfe\xff\0h\0i", true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vt::WriteFile(vt::CurrentRoot() / "text.txt", c.bytes);
        CString text = L"unchanged";
        EXPECT_EQ(QVXUtl::ReadTextFile(Path("text.txt"), text, c.asUtf8), c.read);
        EXPECT_EQ(Win32::ToUtf8(text), Win32::ToUtf8(c.read ? c.text : L"unchanged"));
    }
    CString text = L"unchanged";
    EXPECT_FALSE(QVXUtl::ReadTextFile(Path("missing.txt"), text, false));
    EXPECT_EQ(text, L"unchanged");
}

TEST(TextFileTest, DetectionLeavesThePositionAfterTheMark)
{
    struct Case {
        std::string bytes;
        int encoding;
        LONGLONG position;
    };
    // The rows with EF BB and EF alone are incomplete marks: they must count as no mark and leave
    // the position at 0.
    const std::vector<Case> cases = {
        {"\xef\xbb\xbfx", QVXUtl::TextEncodingUtf8, 3},
        {"\xff\xfex\0", QVXUtl::TextEncodingUtf16Le, 2},
        {"\xfe\xff\0x", QVXUtl::TextEncodingUtf16Be, 2},
        {"\xef\xbb", QVXUtl::TextEncodingNone, 0},
        {"\xef", QVXUtl::TextEncodingNone, 0},
        {"abcdef", QVXUtl::TextEncodingNone, 0},
    };
    for (const Case& c : cases) {
        vt::WriteFile(vt::CurrentRoot() / "mark", c.bytes);
        HANDLE file = CreateFileW(Path("mark"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // Stops the test here, since the calls below need an open handle.
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_EQ(QVXUtl::DetectTextFileEncoding(file), c.encoding);
        LARGE_INTEGER zero, position;
        zero.QuadPart = 0;
        // Moving by zero from the current position reports where the detector left the file
        // without changing it.
        ASSERT_TRUE(SetFilePointerEx(file, zero, &position, FILE_CURRENT));
        EXPECT_EQ(position.QuadPart, c.position);
        CloseHandle(file);
    }
}

} // namespace
