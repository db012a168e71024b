/*
 * Drives the dialog with scripted answers instead of a user: FileDialogResponder supplies the
 * chosen paths and MessageBoxResponder expects and answers the refusal boxes. The tests cover each
 * refusal followed by a good name, a name that passes all checks, and the resource module after
 * Cancel and OK. The last test calls the common dialog functions directly to check their error
 * codes.
 */
#include "foundation/util/long_file_dialog.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;

CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }

class LongFileDialogTest : public ::testing::Test {
protected:
    CWinApp m_app{L"Dialog Test"};
};

// Each case gives a bad name and then a good one to a single DoModal call, so the final IDOK shows
// that the refusal did not close the dialog.
TEST_F(LongFileDialogTest, EachRefusalKeepsTheDialogOpenForTheNextAnswer)
{
    const CString folder = W(CurrentRoot());
    // The name alone is 304 characters long, above the limit of 200 whatever the root folder is.
    const CString longPath = folder + L"/" + CString(L'x', 300) + L".txt";
    // One row per reason for refusal, with the text expected in its box. The row with 260 letters
    // takes the path past 254 characters, which adds the note about long names to the extension
    // message.
    const struct {
        const wchar_t* label;
        BOOL open;
        int maxPath;
        const wchar_t* invalid;
        const wchar_t* accepted;
        bool writeTest;
        CString refused;
        std::wstring box;
    } cases[] = {
        {L"too long to save", FALSE, 200, L"", L"", false, longPath, L"cannot be saved because the path is too long"},
        {L"too long to open", TRUE, 200, L"", L"", false, longPath, L"cannot be opened because the path is too long"},
        {L"invalid character", FALSE, 0, L"#%", L"", false, folder + L"/re%port.txt",
         L"contains the following invalid character: '%'"},
        {L"wrong extension", FALSE, 0, L"", L".txt;.csv", false, folder + L"/report.doc",
         L"The extension must be one of the following: .txt .csv"},
        {L"wrong extension, long", FALSE, 0, L"", L".txt", false, folder + L"/" + CString(L'y', 260) + L".doc",
         L"\r\n\r\nNOTE: When using long file names"},
        {L"not writable", FALSE, 0, L"", L"", true, folder + L"/missing-folder/report.txt",
         L"Unable to write to file"},
    };
    for (const auto& c : cases) {
        // Starts without a resource module, so DoModal has nothing to put back.
        AfxSetResourceHandle(nullptr);
        CLongFileDialog dialog(c.open, L"txt", L"report.txt", OFN_HIDEREADONLY, L"Text (*.txt)|*.txt||", nullptr,
                               c.maxPath, c.accepted);
        dialog.m_invalidCharacters = c.invalid;
        dialog.m_writeTest = c.writeTest;
        Ui::Test::FileDialogResponder files;
        // The second answer is in capitals and still passes the ".txt" rows, because extensions
        // are compared without regard to case.
        files.Answer(c.refused.GetString()).Answer((folder + L"/REPORT.TXT").GetString());
        Ui::Test::MessageBoxResponder boxes;
        boxes.Expect(IDOK, c.box);
        EXPECT_EQ(dialog.DoModal(), IDOK) << c.label;
        // Nothing pending means the expected box appeared; a single call means the good name
        // raised no box.
        EXPECT_EQ(boxes.Pending(), 0u) << c.label;
        EXPECT_EQ(boxes.Calls().size(), 1u) << c.label;
        EXPECT_EQ(dialog.GetPathName(), folder + L"/REPORT.TXT") << c.label;
        const auto calls = files.Calls();
        // One recorded call with two answers shows that the same dialog asked again rather than a
        // second one being opened.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].answers.size(), 2u) << c.label;
        EXPECT_TRUE(calls[0].flags & OFN_ENABLESIZING);
        // The closing "||" of the filter string is a terminator and not part of the recorded
        // filter.
        EXPECT_EQ(calls[0].filter, L"Text (*.txt)|*.txt");
        EXPECT_EQ(calls[0].defaultName, L"report.txt");
        EXPECT_EQ(calls[0].save, !c.open);
    }
}

TEST_F(LongFileDialogTest, AcceptedNamesPassEveryCheck)
{
    const CString path = W(CurrentRoot() / "Notes.Final.TXT");
    // The name matches the second item of the list, in another case, and its two dots show that
    // only the last one starts the extension.
    CLongFileDialog dialog(FALSE, L"txt", nullptr, 0, nullptr, nullptr, 260, L".xml;.txt");
    dialog.m_invalidCharacters = L"#";
    dialog.m_writeTest = true;
    Ui::Test::FileDialogResponder files;
    files.Answer(path.GetString());
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetFileName(), CString(L"Notes.Final.TXT"));
    EXPECT_EQ(dialog.GetFileTitle(), CString(L"Notes.Final"));
    EXPECT_EQ(dialog.GetFileExt(), CString(L"TXT"));
    EXPECT_TRUE(fs::exists(CurrentRoot() / "Notes.Final.TXT"));   // the write test made it
}

TEST_F(LongFileDialogTest, CancelAndTheResourceModule)
{
    // An arbitrary non-null value that is only compared, so any change of the handle shows.
    HINSTANCE module = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x1234));
    AfxSetResourceHandle(module);
    CLongFileDialog dialog(TRUE, nullptr, nullptr, 0, nullptr, nullptr, 0, L"");
    // The hook runs while the dialog is up and clears the handle; only the restore in DoModal can
    // make the later comparisons hold.
    dialog.m_ofn.lpfnHook = [](HWND, UINT, WPARAM, LPARAM) -> UINT_PTR {
        AfxSetResourceHandle(nullptr);   // something in the dialog switched it
        return 0;
    };
    Ui::Test::FileDialogResponder files;
    files.Cancel();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(AfxGetResourceHandle(), module);
    // The same object is run again. With no limit, lists or write test, the path passes without
    // touching the disk.
    files.Answer(L"/tmp/x.txt");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(AfxGetResourceHandle(), module);
    // The handle outlives this test, so it is cleared for the next one.
    AfxSetResourceHandle(nullptr);
}

TEST(FileDialog, RefusesABadStructureAndATooSmallBuffer)
{
    // No responder exists yet, so this call has no answer to take. Cancelling returns FALSE like a
    // failure; the error code 0 tells them apart.
    OPENFILENAMEW unanswered{};
    unanswered.lStructSize = sizeof unanswered;
    EXPECT_FALSE(GetOpenFileNameW(&unanswered));   // nobody to answer: cancelled
    EXPECT_EQ(CommDlgExtendedError(), 0u);

    OPENFILENAMEW ofn{};
    // A size that fits no version of the structure must be refused before anything is asked.
    ofn.lStructSize = 3;
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
    // The answer has 23 characters and needs 24 with its terminator, but the buffer holds 8.
    wchar_t small[8] = {};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = small;
    ofn.nMaxFile = 8;
    Ui::Test::FileDialogResponder files;
    files.Answer(L"/a/much/longer/name.txt");
    EXPECT_FALSE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
}

} // namespace
