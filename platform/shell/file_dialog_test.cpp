// What the open dialog writes into the caller's buffer, for one file and for
// several.
#include "platform/shell/file_dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ofn.lpstrFile points into storage, so the two must stay together. Moving a Result keeps the
// vector's memory and with it the pointer.
struct Result {
    BOOL ok = FALSE;
    DWORD error = 0;
    std::wstring buffer; // up to and with the first double NUL
    OPENFILENAMEW ofn{};
    std::vector<wchar_t> storage;
};

Result Open(const std::vector<std::wstring>& answer, DWORD flags, DWORD size)
{
    Ui::Test::FileDialogResponder responder;
    responder.AnswerMany(answer);
    Result result;
    // One character more than the dialog is told about, filled with "#", so that a write past the
    // end shows at index size.
    result.storage.assign(size + 1, L'#');
    result.ofn.lStructSize = sizeof result.ofn;
    result.ofn.lpstrFile = result.storage.data();
    result.ofn.lpstrFile[0] = L'\0';
    result.ofn.nMaxFile = size;
    result.ofn.Flags = flags;
    result.ok = GetOpenFileNameW(&result.ofn);
    result.error = CommDlgExtendedError();
    // Looks one character ahead, so the guard is compared but not copied. Without a double NUL the
    // whole buffer is taken.
    for (size_t i = 0; i + 1 < result.storage.size(); ++i) {
        result.buffer.push_back(result.storage[i]);
        if (result.storage[i] == L'\0' && result.storage[i + 1] == L'\0') {
            result.buffer.push_back(L'\0');
            break;
        }
    }
    return result;
}

} // namespace

TEST(FileDialog, SeveralFilesComeAsTheFolderThenEachName)
{
    using namespace std::string_literals;
    constexpr DWORD kMany = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_HIDEREADONLY;
    const std::vector<std::wstring> three = {L"/media/in/a.mp4", L"/media/in/b c.png", L"/media/in/d.gif"};
    // The s suffix keeps the embedded NULs that a plain literal would end at. The length is 10 + 6
    // + 8 + 6 + 1 = 31, which the "exactly fits" case uses as its buffer size.
    const std::wstring threeBuffer = L"/media/in\0a.mp4\0b c.png\0d.gif\0\0"s;
    struct Case {
        const char* label;
        std::vector<std::wstring> answer;
        DWORD flags;
        DWORD size;
        BOOL ok;
        std::wstring buffer;
        WORD fileOffset;
        WORD extension;
    };
    // The last two numbers are the name and extension offsets. For the root, "/" and its NUL put
    // the first name at 2.
    const Case cases[] = {
        {"three files", three, kMany, 520000, TRUE, threeBuffer, 10, 0},
        {"exactly fits", three, kMany, static_cast<DWORD>(threeBuffer.size()), TRUE, threeBuffer, 10, 0},
        {"one file ends with two NULs", {L"/media/in/a.mp4"}, kMany, 100, TRUE, L"/media/in/a.mp4\0\0"s, 10, 12},
        {"files of the root", {L"/a.mp4", L"/b.mp4"}, kMany, 100, TRUE, L"/\0a.mp4\0b.mp4\0\0"s, 2, 0},
        {"without the flag the first file", three, OFN_EXPLORER, 100, TRUE, L"/media/in/a.mp4\0"s, 10, 12},
    };
    for (const Case& c : cases) {
        const Result result = Open(c.answer, c.flags, c.size);
        ASSERT_EQ(result.ok, c.ok) << c.label;
        EXPECT_EQ(result.error, 0u) << c.label;
        // Only the expected length is compared: without multiple selection one NUL is written and
        // the "#" filling follows it.
        EXPECT_EQ(result.buffer.substr(0, c.buffer.size()), c.buffer) << c.label;
        EXPECT_EQ(result.ofn.nFileOffset, c.fileOffset) << c.label;
        EXPECT_EQ(result.ofn.nFileExtension, c.extension) << c.label;
        EXPECT_EQ(result.storage[c.size], L'#') << c.label << ": nothing written past the buffer";
    }
}

TEST(FileDialog, AShortBufferSaysHowMuchItNeeds)
{
    const std::vector<std::wstring> three = {L"/media/in/a.mp4", L"/media/in/b.png", L"/media/in/d.gif"};
    const DWORD needed = 10 + 6 + 6 + 6 + 1; // folder, three names, the closing NUL
    struct Case {
        std::vector<std::wstring> answer;
        DWORD flags;
        DWORD size;
        WORD needed;
    };
    // Each buffer is one character short: 28 of 29 for the list, and for the single path of 15
    // characters 16 of 17 with two NULs and 15 of 16 with one.
    const Case cases[] = {
        {three, OFN_ALLOWMULTISELECT, needed - 1, static_cast<WORD>(needed)},
        {{L"/media/in/a.mp4"}, OFN_ALLOWMULTISELECT, 16, 17},
        {{L"/media/in/a.mp4"}, 0, 15, 16},
    };
    for (const Case& c : cases) {
        const Result result = Open(c.answer, c.flags, c.size);
        EXPECT_FALSE(result.ok) << c.size;
        EXPECT_EQ(result.error, static_cast<DWORD>(FNERR_BUFFERTOOSMALL)) << c.size;
        // On failure the buffer starts with the needed size rather than text.
        EXPECT_EQ(*reinterpret_cast<const WORD*>(result.storage.data()), c.needed) << c.size;
        EXPECT_EQ(result.storage[c.size], L'#') << "nothing written past the buffer";
    }
}
