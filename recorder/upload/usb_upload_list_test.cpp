// The portable copy's saved recordings on a drive folder of the test root.

#include "recorder/upload/usb_upload_list.h"

#include "recorder/upload/portable_test_support.h"
#include "recorder/upload/upload_test_support.h"
#include "recorder/upload/uploader_communicator.h"

#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/accounts.h"
#include "platform/win32/regkey.h"
#include "platform/win32/shell.h"
#include "platform/win32/thread.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sys/xattr.h>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

std::string U(const CString& text) { return Win32::ToUtf8(text); }

// An alias of the shared fixture that gives these tests their suite name.
class PortableList : public RecorderUploadTest::PortableDrive {};

// The permission bits that the file's access ACL grants the user uid by
// name (an entry of tag 2), -1 when it names no such user.
int NamedUserPermissions(const fs::path& path, uint32_t uid)
{
    char acl[1024];
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof acl);
    // The attribute is a 4-byte header followed by 8-byte entries: tag, permissions, then a 4-byte
    // id. When getxattr fails, for instance because the file has no ACL, size is -1 and the loop
    // never starts. The index is signed so that this comparison works.
    for (ssize_t entry = 4; entry + 8 <= size; entry += 8) {
        uint16_t tag = 0, permissions = 0;
        uint32_t id = 0;
        // memcpy reads the fields without assuming that the char buffer is aligned for them.
        std::memcpy(&tag, acl + entry, 2);
        std::memcpy(&permissions, acl + entry + 2, 2);
        std::memcpy(&id, acl + entry + 4, 4);
        if (tag == 2 && id == uid)
            return permissions;
    }
    return -1;
}
using RecorderUploadTest::PortableFrame;

} // namespace

// Submits two recordings of which the frame refuses one, and checks that each is settled by
// itself: the accepted one leaves the drive, the refused one stays as it was.
TEST_F(PortableList, SubmitAllCopiesHandsOverAndOnlyThenDeletesTheDriveFiles)
{
    // Answers every request with "Alive", so the uploader appears to be running.
    RecorderUploadTest::FakeUploaderPipe pipe(
        [](const RecorderUploadTest::ReceivedRequest&) { return RecorderUploadTest::FakeUploaderPipe::Reply(L"Alive"); });
    CUploaderCommunicator communicator;
    PortableFrame frame(&communicator);
    // The uploader's account is "nobody" here.
    CRegKey accounts;
    // Maps the service account's name to a local user, so that the access entry set on the copy
    // can be looked up by uid below.
    ASSERT_EQ(accounts.Create(HKEY_LOCAL_MACHINE, Win32::kAccountsKey), ERROR_SUCCESS);
    ASSERT_EQ(accounts.SetStringValue(L"NT AUTHORITY\\NetworkService", L"nobody"), ERROR_SUCCESS);
    // A different file of the same name in the local folder must survive.
    WriteFile(local / "first.mp4", "someone else's");
    {
        // This list goes out of scope before the next one is built, so the items checked below
        // must come from the saved file.
        CUsbUploadList list(W(listFile), W(drive), W(local));
        list.AddPresentation(Recording("first"), Presenter());
        list.AddPresentation(Recording("refuse me"), Presenter());
    }
    CUsbUploadList list(W(listFile), W(drive), W(local));
    std::vector<UploadListItem> items;
    list.GetPresentations(items);
    ASSERT_EQ(items.size(), 2u) << "read back from the drive's list";

    Ui::Test::MessageBoxResponder boxes;
    // One box reports the partial failure, and SubmitAll returns false although one item went
    // through.
    boxes.Expect(IDOK, L"Unable to copy all");
    EXPECT_FALSE(list.SubmitAll(&frame));
    // The frame records what it is offered, the refused item included, so two entries here do not
    // mean that two were accepted.
    ASSERT_EQ(frame.taken.size(), 2u);
    const CPresentation& first = frame.taken[0];
    EXPECT_EQ(U(first.title), "Ann Example - first");
    ASSERT_EQ(first.files.size(), 2u) << "the thumbnail entry goes";
    // The local "first.mp4" is a different file, so the copy takes the next free name, while
    // sourcePath still names the drive's file.
    EXPECT_EQ(fs::path(first.files[0].path), local / "first (2).mp4");
    EXPECT_EQ(fs::path(first.files[0].sourcePath), drive / "first.mp4");
    EXPECT_EQ(ReadFile(local / "first (2).mp4"), "first.mp4 bytes");
    // 65534 is the uid of "nobody", and 6 is read (4) plus write (2).
    EXPECT_EQ(NamedUserPermissions(local / "first (2).mp4", 65534), 6) << "the uploader may read and write the copy";
    EXPECT_EQ(ReadFile(local / "first.mp4"), "someone else's");
    EXPECT_FALSE(fs::exists(drive / "first.mp4")) << "handed over: the drive files go";
    EXPECT_FALSE(fs::exists(drive / "first_thumb.png"));

    // The refused item must be the only one left, with its files and title untouched, because the
    // prefix went onto the submission's copy.
    list.GetPresentations(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(U(items[0].presentation.title), "refuse me") << "a refused item keeps its title unprefixed";
    EXPECT_TRUE(fs::exists(drive / "refuse me.mp4"));
    EXPECT_TRUE(fs::exists(drive / "refuse me_thumb.png"));
    std::set<std::string> localFiles;
    for (const auto& entry : fs::directory_iterator(local))
        localFiles.insert(entry.path().filename().string());
    // No "refuse me" file may remain; otherwise the next try would have to name its copy "refuse
    // me (2).mp4".
    EXPECT_EQ(localFiles, (std::set<std::string>{"first.mp4", "first (2).mp4", "first.xml"}))
        << "the copies of a refused item go again";

    // A second try hands over only what is left, with one prefix.
    frame.taken.clear();
    // The first try's prefix must not have reached the list, or the title would read "Ann Example
    // - Ann Example - refuse me".
    Ui::Test::MessageBoxResponder again;
    again.Expect(IDOK, L"Unable to copy all");
    EXPECT_FALSE(list.SubmitAll(&frame));
    ASSERT_EQ(frame.taken.size(), 1u);
    EXPECT_EQ(U(frame.taken[0].title), "Ann Example - refuse me");
}

TEST_F(PortableList, ACopyThatFailsDeletesNothing)
{
    RecorderUploadTest::FakeUploaderPipe pipe(
        [](const RecorderUploadTest::ReceivedRequest&) { return RecorderUploadTest::FakeUploaderPipe::Reply(L"Alive"); });
    CUploaderCommunicator communicator;
    PortableFrame frame(&communicator);
    // The local folder does not exist, so the first file copy fails.
    CUsbUploadList list(W(listFile), W(drive), W(CurrentRoot() / "missing" / "folder"));
    list.AddPresentation(Recording("talk"), Presenter());
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"Error copying files from the mobile storage device");
    EXPECT_FALSE(list.UploadPresentation(&frame, 0));
    EXPECT_EQ(boxes.Pending(), 0u);
    // Exactly one box: the copy error is reported by PrepareForUpload and not a second time by the
    // submission.
    EXPECT_EQ(boxes.Calls().size(), 1u);
    EXPECT_TRUE(frame.taken.empty());
    EXPECT_TRUE(fs::exists(drive / "talk.mp4"));
    UploadListItem item;
    ASSERT_TRUE(list.GetPresentation(0, item));
    // The title was already prefixed when the copy failed, but on the handed copy and not on the
    // list's item.
    EXPECT_EQ(U(item.presentation.title), "talk");
}

TEST_F(PortableList, TheCopyShowsItsProgressWindowAndItsCancelDeletesNothing)
{
    RecorderUploadTest::FakeUploaderPipe pipe(
        [](const RecorderUploadTest::ReceivedRequest&) { return RecorderUploadTest::FakeUploaderPipe::Reply(L"Alive"); });
    CUploaderCommunicator communicator;
    PortableFrame frame(&communicator);
    CUsbUploadList list(W(listFile), W(drive), W(local));
    list.AddPresentation(Recording("talk"), Presenter());

    // On the copying thread, before the recording's file: the window shows
    // string 628; the user cancels it.
    const DWORD uiThread = ::GetCurrentThreadId();
    bool windowShown = false;
    // The hook captures locals by reference, so it has to be removed before this test returns.
    Win32::SetShellCopyAbortHook([&](const std::wstring&) {
        // Waits until the UI thread has handled its messages, so that the progress window is there
        // to be found.
        EXPECT_TRUE(Ui::Test::WaitForIdle(uiThread));
        // EnumThreadWindows takes a plain function pointer, so the callback cannot capture and
        // gets its result slot through the LPARAM.
        struct Search {
            HWND found = nullptr;
        } search;
        ::EnumThreadWindows(
            uiThread,
            [](HWND window, LPARAM data) -> BOOL {
                wchar_t text[128] = {};
                ::GetWindowTextW(window, text, 128);
                // Returning TRUE goes on to the next window; FALSE ends the search once the title
                // matches.
                if (std::wstring(text) != L"Copying recording files from USB key.")
                    return TRUE;
                reinterpret_cast<Search*>(data)->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        windowShown = search.found != nullptr;
        // The cancel command is posted because the window belongs to the other thread. The second
        // wait lets that thread handle it before the copy goes on.
        if (windowShown) {
            ::PostMessage(search.found, WM_COMMAND, IDCANCEL, 0);
            EXPECT_TRUE(Ui::Test::WaitForIdle(uiThread));
        }
        // The hook itself does not ask for an abort, so the failure below has to come from the
        // window's cancel.
        return false;
    });
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"Error copying files from the mobile storage device");
    EXPECT_FALSE(list.UploadPresentation(&frame, 0));
    // Removed as soon as the upload returns, so later copies do not call into this test's locals.
    Win32::SetShellCopyAbortHook(nullptr);

    EXPECT_TRUE(windowShown);
    EXPECT_EQ(boxes.Pending(), 0u);
    EXPECT_TRUE(frame.taken.empty());
    EXPECT_TRUE(fs::exists(drive / "talk.mp4"));
    EXPECT_FALSE(fs::exists(local / "talk.mp4")) << "nothing is left half copied";
    UploadListItem item;
    // The cancelled item is still in the list and can be submitted again.
    ASSERT_TRUE(list.GetPresentation(0, item));
}

TEST_F(PortableList, RemovingAsksAndDeletesOnlyInsideTheDrivesFolder)
{
    WriteFile(CurrentRoot() / "outside.mp4", "keep");
    CPresentation recording = Recording("lecture");
    {
        // Saves the recording and closes the list, so the removal below works on entries read back
        // from the file.
        CUsbUploadList list(W(listFile), W(drive), W(local));
        list.AddPresentation(recording, Presenter());
    }
    CUsbUploadList list(W(listFile), W(drive), W(local));
    Ui::Test::MessageBoxResponder boxes;
    // The same item is asked about twice: No must leave its files in place, and Yes then deletes
    // the recording and its thumbnail.
    boxes.Expect(IDNO, L"permanently delete").Expect(IDYES, L"permanently delete");
    EXPECT_FALSE(list.RemovePresentation(0));
    EXPECT_TRUE(fs::exists(drive / "lecture.mp4"));
    EXPECT_TRUE(list.RemovePresentation(0));
    EXPECT_FALSE(fs::exists(drive / "lecture.mp4"));
    EXPECT_FALSE(fs::exists(drive / "lecture_thumb.png"));
    EXPECT_TRUE(fs::exists(CurrentRoot() / "outside.mp4"));
    // The masks keep just the icon, default button and button set, so other style bits do not
    // matter. The second button, No, has to be the default.
    EXPECT_EQ(boxes.Calls().at(0).type & (MB_ICONMASK | MB_DEFMASK | MB_TYPEMASK),
              MB_ICONQUESTION | MB_DEFBUTTON2 | MB_YESNO);
}

TEST_F(PortableList, EntriesThatAreNoBareNamesAreDropped)
{
    // These files really exist, so the checks at the end would notice if a dropped entry still led
    // to a deletion.
    WriteFile(CurrentRoot() / "victim.mp4", "keep");
    fs::create_directories(drive / "sub");
    WriteFile(drive / "sub" / "inner.mp4", "keep too");
    WriteFile(drive / "good.mp4", "g");
    struct Case {
        const char* name;
        bool kept;
    };
    // The cases cover separate parts of the check: a parent other than the drive's folder, the
    // special names ".." and ".", and a backslash inside a name.
    const Case cases[] = {{"good.mp4", true}, {"../../victim.mp4", false}, {"sub/inner.mp4", false},
                          {"..", false},      {".", false},                {"..\\victim.mp4", false}};
    std::string files;
    // All cases go into one presentation, which must survive with its single good entry.
    for (const Case& c : cases)
        files += std::string("<file type=\"0\" order=\"0\">") + c.name + "</file>";
    // The list file is written by hand because the entries have to arrive through Load, where the
    // filter applies. The second presentation holds nothing but an absolute path, so it loses its
    // only file and must disappear.
    WriteFile(listFile, "<ovanta Version=\"1\"><presenter username=\"ann\"><presentations>"
                        "<presentation Version=\"1.0\"><title>mixed</title><files>" + files +
                            "</files></presentation>"
                            "<presentation Version=\"1.0\"><title>only bad</title><files>"
                            "<file type=\"0\" order=\"0\">/etc/passwd</file></files></presentation>"
                            "</presentations></presenter></ovanta>");

    // Has to exist before the list is built, because the constructor logs the dropped entries.
    RecorderUploadTest::LogCapture log;
    CUsbUploadList list(W(listFile), W(drive), W(local));
    std::vector<UploadListItem> items;
    list.GetPresentations(items);
    ASSERT_EQ(items.size(), 1u) << "a presentation left without files is dropped";
    ASSERT_EQ(items[0].presentation.files.size(), 1u);
    EXPECT_EQ(fs::path(items[0].presentation.files[0].path), drive / "good.mp4");
    EXPECT_TRUE(log.Contains("is no bare file name; dropped"));
    Ui::Test::MessageBoxResponder boxes;
    boxes.AnswerAll(IDYES);
    // The removal deletes the files that are still listed, so the files named by dropped entries
    // must be left alone.
    EXPECT_TRUE(list.RemovePresentation(0));
    EXPECT_EQ(ReadFile(CurrentRoot() / "victim.mp4"), "keep");
    EXPECT_EQ(ReadFile(drive / "sub" / "inner.mp4"), "keep too");
}
