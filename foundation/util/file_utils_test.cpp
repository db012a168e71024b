/*
 * Exercises the file utilities against real files below the test's root folder. Message boxes are
 * scripted and recorded, and the tick count is set, so that prompts and generated names can be
 * predicted. The application name, clock and current folder outlast a single call, so the tests
 * that change them set them back at the end.
 */
#include "foundation/util/file_utils.h"

#include "platform/win32/app_name.h"
#include "platform/win32/folders.h"
#include "platform/win32/message_box_console.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
namespace vt = Vorlane::Testing;

namespace {

// W and U convert between the UTF-8 of std::filesystem paths and the wide CString of the functions
// under test.
CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }
std::string U(const CString& text) { return Win32::ToUtf8(text); }

TEST(FileUtilsTest, ExistenceAndSize)
{
    const fs::path root = vt::CurrentRoot();
    // The size 1234 differs from the default 7 passed below, so each result shows whether the file
    // was found.
    vt::WriteFile(root / "file.bin", std::string(1234, 'x'));
    EXPECT_TRUE(QVXUtl::PathExists(W(root / "file.bin")));
    EXPECT_TRUE(QVXUtl::PathExists(W(root)));
    EXPECT_FALSE(QVXUtl::PathExists(W(root / "nothing")));
    EXPECT_FALSE(QVXUtl::PathExists(L""));
    EXPECT_TRUE(QVXUtl::FolderExists(W(root)));
    EXPECT_FALSE(QVXUtl::FolderExists(W(root / "file.bin")));
    EXPECT_FALSE(QVXUtl::FolderExists(W(root / "nothing")));
    EXPECT_EQ(QVXUtl::GetFileSizeByName(W(root / "file.bin"), 7), 1234u);
    EXPECT_EQ(QVXUtl::GetFileSizeByName(W(root / "nothing"), 7), 7u);
}

TEST(FileUtilsTest, FolderTrees)
{
    const fs::path root = vt::CurrentRoot();
    // A plain file that serves further down as an obstacle where a folder would be needed.
    vt::WriteFile(root / "file", "");
    EXPECT_TRUE(QVXUtl::CreateFolderTree(W(root / "a" / "b" / "c")));
    EXPECT_TRUE(fs::is_directory(root / "a" / "b" / "c"));
    // The empty last component adds a trailing separator, so this path tests backslashes and a
    // trailing separator together.
    CString windowsStyle = W(root / "w" / "x" / "");
    windowsStyle.Replace(L'/', L'\\');
    EXPECT_TRUE(QVXUtl::CreateFolderTree(windowsStyle));
    EXPECT_TRUE(fs::is_directory(root / "w" / "x"));
    EXPECT_TRUE(QVXUtl::CreateFolderTree(W(root / "a")));
    EXPECT_TRUE(QVXUtl::CreateFolderTree(L""));
    EXPECT_TRUE(QVXUtl::CreateFolderTree(L"/"));
    // Unwritable places: a path through a file, an existing file.
    EXPECT_FALSE(QVXUtl::CreateFolderTree(W(root / "file" / "sub")));
    EXPECT_FALSE(QVXUtl::CreateFolderTree(W(root / "file")));

    // A relative name without a folder above it is made, not just reported.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process. The checks up to its restoration are
    // EXPECT, not ASSERT, so a failure cannot skip that step.
    fs::current_path(root);
    EXPECT_TRUE(QVXUtl::CreateFolderTree(L"single"));
    EXPECT_TRUE(QVXUtl::CreateFolderTree(L"rel/deeper"));
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_directory(root / "single"));
    EXPECT_TRUE(fs::is_directory(root / "rel" / "deeper"));

    EXPECT_TRUE(QVXUtl::EnsureFolderExists(W(root / "a"), nullptr, false));
    // No answer is scripted for this question, and the folder must not appear without a Yes.
    EXPECT_FALSE(QVXUtl::EnsureFolderExists(W(root / "asked"), nullptr, false));
    EXPECT_FALSE(fs::exists(root / "asked"));
    EXPECT_TRUE(QVXUtl::EnsureFolderExists(W(root / "silent" / "x"), nullptr, true));
    EXPECT_TRUE(fs::is_directory(root / "silent" / "x"));
}

TEST(FileUtilsTest, EnsureFolderExistsAsksBeforeCreating)
{
    const fs::path root = vt::CurrentRoot();
    vt::WriteFile(root / "plain-file", "x");
    Win32::SetApplicationName(L"Folder Test App");
    // One row per outcome: No leaves the disk alone, Yes builds the tree, and Yes below a plain
    // file fails and brings up a second box with the failure.
    const struct {
        fs::path folder;
        int answer;
        bool result;
        bool created;
        size_t boxes;
    } cases[] = {
        {root / "no" / "deep", IDNO, false, false, 1},
        {root / "yes" / "deep", IDYES, true, true, 1},
        {root / "plain-file" / "sub", IDYES, false, false, 2},
    };
    for (const auto& c : cases) {
        // Recorded boxes pile up across calls, so each case clears them before its count is
        // compared.
        Win32::ClearRecordedMessageBoxes();
        Win32::ScriptMessageBoxAnswers({c.answer});
        EXPECT_EQ(QVXUtl::EnsureFolderExists(W(c.folder), nullptr, false), c.result) << c.folder;
        EXPECT_EQ(fs::is_directory(c.folder), c.created) << c.folder;
        const auto boxes = Win32::RecordedMessageBoxes();
        // ASSERT stops the test here, since indexing boxes below would be out of range if none was
        // recorded.
        ASSERT_EQ(boxes.size(), c.boxes) << c.folder;
        EXPECT_EQ(boxes[0].caption, L"Folder Test App");
        EXPECT_EQ(CString(boxes[0].text.c_str()), L"Folder: " + W(c.folder) + L" does not exist.\n\nCreate Folder?");
        EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONQUESTION);
        if (c.boxes == 2) {
            EXPECT_EQ(CString(boxes[1].text.c_str()), L"Unable to create folder: " + W(c.folder));
            // MB_OK is zero, so only the icon flag remains in the type.
            EXPECT_EQ(boxes[1].type, MB_ICONINFORMATION);
        }
    }
    Win32::SetApplicationName(nullptr);
}

TEST(FileUtilsTest, UniqueFileNameStepsPastExistingNames)
{
    const fs::path folder = vt::CurrentRoot() / "unique";
    fs::create_directory(folder);
    const DWORD base = 0x5000;
    // The counter starts at the tick count, so this base makes rec5000.tmp the first candidate.
    Win32::SetTickCountBase(base);
    // Every name the counter could reach in the next moments exists already.
    for (DWORD n = base; n < base + 200; ++n) {
        CString name;
        name.Format(L"rec%lx.tmp", n);
        vt::WriteFile(folder / U(name), "taken");
    }
    CString result;
    ASSERT_TRUE(QVXUtl::CreateUniqueFileName(W(folder), L"rec", L"tmp", result, false, false));
    CString expected;
    // The taken names run from 5000 to 50c7 in hexadecimal, so the first free one is 50c8. The
    // clock may move on before the call; any start inside the taken range still ends there.
    expected.Format(L"%s/rec%lx.tmp", W(folder).GetString(), base + 200);
    EXPECT_EQ(U(result), U(expected));
    // Empty content shows that a new file was made and none of the "taken" ones was reused.
    EXPECT_EQ(vt::ReadFile(U(result)), "");

    // Two calls in the same millisecond still give two files.
    CString second;
    // This extension brings its own dot, while the first call left it to be added; both must lead
    // to a single dot.
    ASSERT_TRUE(QVXUtl::CreateUniqueFileName(W(folder), L"rec", L".tmp", second, false, false));
    EXPECT_NE(U(second), U(result));
    EXPECT_TRUE(fs::is_regular_file(U(second)));
    Win32::ResetClock();
}

TEST(FileUtilsTest, UniqueFoldersAndFailures)
{
    const fs::path root = vt::CurrentRoot();
    CString result;
    // The first flag makes "made" itself, the second asks for a folder inside it instead of a
    // file.
    ASSERT_TRUE(QVXUtl::CreateUniqueFileName(W(root / "made"), L"dir", L"", result, true, true));
    EXPECT_TRUE(fs::is_directory(U(result)));
    // Searching backwards from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(U(result).rfind((root / "made" / "dir").string(), 0), 0u);
    EXPECT_EQ(fs::path(U(result)).filename().string().find('.'), std::string::npos);   // no dot without extension

    vt::WriteFile(root / "file", "");
    // A value set beforehand shows that a failed create empties result.
    result = L"previous";
    EXPECT_FALSE(QVXUtl::CreateUniqueFileName(W(root / "file"), L"x", L"tmp", result, false, false));
    EXPECT_EQ(U(result), "");
    // Here the folder step already fails, because "file" is not a folder.
    EXPECT_FALSE(QVXUtl::CreateUniqueFileName(W(root / "file" / "sub"), L"x", L"tmp", result, true, false));

    // 300 characters exceed the limit of 259 whatever the root's length. The call gives up before
    // it tries to create anything, so result keeps its old value.
    const CString longFolder = W(root) + L"/" + CString(L'f', 300);
    result = L"kept";
    EXPECT_FALSE(QVXUtl::CreateUniqueFileName(longFolder, L"x", L"tmp", result, false, false));
    EXPECT_EQ(U(result), "kept");
}

TEST(FileUtilsTest, ShellTemporaryAndModuleFolders)
{
    const CString appData = QVXUtl::GetSpecialFolderPath(CSIDL_APPDATA);
    ASSERT_FALSE(appData.IsEmpty());
    EXPECT_EQ(appData[appData.GetLength() - 1], L'/');
    EXPECT_TRUE(fs::is_directory(U(appData)));
    // Both lookups must name the same folder and differ only in the trailing slash.
    EXPECT_EQ(U(appData), U(QVXUtl::GetFolderPath(CSIDL_APPDATA, SHGFP_TYPE_CURRENT)) + "/");
    EXPECT_TRUE(QVXUtl::GetSpecialFolderPath(0x7F).IsEmpty());
    EXPECT_TRUE(QVXUtl::GetFolderPath(0x7F, 0).IsEmpty());

    const CString temp = QVXUtl::GetTempFolder();
    ASSERT_FALSE(temp.IsEmpty());
    EXPECT_EQ(temp[temp.GetLength() - 1], L'/');

    CString program;
    ASSERT_TRUE(QVXUtl::GetModuleFilePath(nullptr, &program));
    // On Linux this link names the running program, which gives a reference independent of the
    // function under test.
    EXPECT_EQ(U(program), fs::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(QVXUtl::GetModuleFilePath(nullptr, nullptr));
    CString folder;
    ASSERT_TRUE(QVXUtl::GetModuleFolder(nullptr, folder));
    EXPECT_EQ(U(folder), fs::read_symlink("/proc/self/exe").parent_path().string());
}

} // namespace
