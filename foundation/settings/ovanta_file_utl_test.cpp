/*
 * Runs the file operations on real files below the test root and checks the outcome with Linux
 * calls: mode bits, POSIX access lists, extended attributes and child processes under another
 * user. The Windows service account is tied to a Linux user through a registry value, which a test
 * sets with MapServiceTo before it grants anything to a named user. Without that value the grant
 * goes to the file's owner, which one test checks.
 */
#include "foundation/settings/ovanta_file_utl.h"

#include "platform/win32/accounts.h"
#include "platform/win32/folders.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

// A user other than the one running the tests: "nobody", or "daemon" for nobody.
const bool kRunAsNobody = ::geteuid() == 65534;
// User 1 is "daemon" and 65534 is "nobody" by convention. The number and the name below must
// denote the same account: one is compared with access list entries, the other goes into the
// mapping.
const unsigned kNobody = kRunAsNobody ? 1u : 65534u;
const wchar_t* const kNobodyName = kRunAsNobody ? L"daemon" : L"nobody";
const wchar_t* const kService = L"NT AUTHORITY\\NetworkService";

std::wstring Wide(const fs::path& path) { return Win32::WideFromUtf8(path.string()); }

// The value's name is the Windows account and its data the Linux user name. Calling it again
// replaces the mapping.
void MapServiceTo(const wchar_t* linuxName)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, Win32::kAccountsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(kService, linuxName), ERROR_SUCCESS);
}

// Named-user entries of a POSIX ACL, read from its extended attribute.
std::map<unsigned, int> NamedUsers(const fs::path& path, const char* attribute)
{
    // The attribute starts with a 4-byte version, followed by 8-byte entries of tag, permissions
    // and id. A list of five entries takes 4 + 5 * 8 = 44 bytes, read at offsets 4, 12, 20, 28 and
    // 36. When the attribute does not exist, getxattr returns -1, the loop does not run and the
    // map stays empty.
    std::map<unsigned, int> users;
    char buffer[4096];
    ssize_t size = ::getxattr(path.c_str(), attribute, buffer, sizeof buffer);
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        // Copied out with memcpy because the char buffer promises no alignment for 16-bit and
        // 32-bit reads.
        std::uint16_t tag, perm;
        std::uint32_t id;
        std::memcpy(&tag, buffer + at, 2);
        std::memcpy(&perm, buffer + at + 2, 2);
        std::memcpy(&id, buffer + at + 4, 4);
        // Tag 2 marks a named user; owner, group, mask and other entries have different tags and
        // are skipped.
        if (tag == 0x02)
            users[id] = perm;
    }
    return users;
}

// Prints to stdout are what the grant reports on failure.
DWORD GrantCapturingOutput(IOvantaFileUtl& utl, const fs::path& path, std::string& output)
{
    ::testing::internal::CaptureStdout();
    // Asks for full access that subfolders and files inherit. The output string is overwritten by
    // each call, so it shows the latest grant alone.
    DWORD rc = utl.AddAccessEntry(Wide(path).c_str(), kService, TRUSTEE_IS_NAME, GENERIC_ALL, GRANT_ACCESS,
                                  SUB_CONTAINERS_AND_OBJECTS_INHERIT);
    output = ::testing::internal::GetCapturedStdout();
    return rc;
}

// Permission 7 is read, write and execute. The access list governs the folder itself; the default
// list, which comes from the inheritance flags, is what new files and subfolders start with.
TEST(OvantaFileUtl, GrantingTheServiceTwiceLeavesOneEntry)
{
    MapServiceTo(kNobodyName);
    fs::path folder = CurrentRoot() / "Recordings";
    fs::create_directories(folder);
    std::unique_ptr<IOvantaFileUtl> utl = std::make_unique<COvantaFileUtl>();
    std::string output;
    ASSERT_EQ(GrantCapturingOutput(*utl, folder, output), ERROR_SUCCESS);
    ASSERT_EQ(GrantCapturingOutput(*utl, folder, output), ERROR_SUCCESS);
    EXPECT_EQ(output, "");
    EXPECT_EQ(NamedUsers(folder, "system.posix_acl_access"), (std::map<unsigned, int>{{kNobody, 7}}));
    EXPECT_EQ(NamedUsers(folder, "system.posix_acl_default"), (std::map<unsigned, int>{{kNobody, 7}}));
}

TEST(OvantaFileUtl, GrantReportsTheFailingStep)
{
    COvantaFileUtl utl;
    std::string output;
    // Reading the list of an absent path fails in the first step, before the account name matters,
    // so no mapping is needed yet.
    EXPECT_EQ(GrantCapturingOutput(utl, CurrentRoot() / "absent", output), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(output, "GetNamedSecurityInfo Error 2\n");

    // The folder exists, so reading its list succeeds and the failure moves on to the merge, where
    // the account cannot be resolved: 1332 is ERROR_NONE_MAPPED.
    MapServiceTo(L"no-such-linux-user");
    fs::path folder = CurrentRoot() / "f";
    fs::create_directories(folder);
    EXPECT_EQ(GrantCapturingOutput(utl, folder, output), ERROR_NONE_MAPPED);
    EXPECT_EQ(output, "SetEntriesInAcl Error 1332\n");

    // A null path is turned down before any step runs.
    EXPECT_EQ(utl.AddAccessEntry(nullptr, kService, TRUSTEE_IS_NAME, GENERIC_ALL, GRANT_ACCESS, 3),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// No mapping is set here, so the service account stands for the file's owner. The mode goes from
// 0400 to 0600, without an execute bit for a plain file, and no named-user entry appears.
TEST(OvantaFileUtl, GrantByDefaultSetsTheOwnerBits)
{
    fs::path file = CurrentRoot() / "clip.mp4";
    WriteFile(file, "v");
    ::chmod(file.c_str(), 0400);
    COvantaFileUtl utl;
    std::string output;
    ASSERT_EQ(GrantCapturingOutput(utl, file, output), ERROR_SUCCESS);
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(NamedUsers(file, "system.posix_acl_access").empty());
}

// The parent exists and the folder does not, which is the one case that succeeds. An existing
// folder keeps its content, and a missing parent is not created.
TEST(OvantaFileUtl, CreateFolderWithAccessMakesOnlyANewFolder)
{
    MapServiceTo(kNobodyName);
    COvantaFileUtl utl;
    fs::path folder = CurrentRoot() / "Portable";
    ASSERT_TRUE(utl.CreateFolderWithAccess(Wide(folder).c_str()));
    struct stat st {};
    ::stat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0707, 0700u) << "group class shows the mask; other gets nothing";
    // Of the three entries only the service account shows up as a named user.
    EXPECT_EQ(NamedUsers(folder, "system.posix_acl_access"), (std::map<unsigned, int>{{kNobody, 7}}));

    WriteFile(folder / "keep.txt", "x");
    EXPECT_FALSE(utl.CreateFolderWithAccess(Wide(folder).c_str()));
    EXPECT_TRUE(fs::exists(folder / "keep.txt"));
    EXPECT_FALSE(utl.CreateFolderWithAccess(Wide(CurrentRoot() / "missing" / "x").c_str()));
    EXPECT_FALSE(fs::exists(CurrentRoot() / "missing"));
    EXPECT_FALSE(utl.CreateFolderWithAccess(nullptr));
}

// As root: the service account, here "nobody", works in folders the recorder made.
TEST(OvantaFileUtl, ServiceAccountReadsAndDeletesInNewFolders)
{
    // Switching to another user needs root, so other runs skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    MapServiceTo(kNobodyName);
    // The service needs to pass through the folders above.
    ::chmod(CurrentRoot().c_str(), 0711);
    COvantaFileUtl utl;
    fs::path recordings = CurrentRoot() / "Recordings";
    fs::create_directories(recordings);
    ::chmod(recordings.c_str(), 0700);
    // The grant comes before the subfolder below is created, because a default list applies only
    // to what is made afterwards.
    ASSERT_EQ(utl.AddAccessEntry(Wide(recordings).c_str(), kService, TRUSTEE_IS_NAME, GENERIC_ALL, GRANT_ACCESS,
                                 SUB_CONTAINERS_AND_OBJECTS_INHERIT),
              ERROR_SUCCESS);
    fs::path inherited = recordings / "Recording 1";
    fs::create_directory(inherited);
    fs::path own = recordings / "Portable";
    // This folder gets its own list without inheritable entries, so a file written into it needs
    // its own grant, unlike one in the inheriting folder.
    ASSERT_TRUE(utl.CreateFolderWithAccess(Wide(own).c_str()));
    for (const fs::path& folder : {inherited, own})
        WriteFile(folder / "screen.mp4", "frames");
    // The recorder grants every file of a finished recording as well.
    ASSERT_EQ(utl.AddAccessEntry(Wide(own / "screen.mp4").c_str(), kService, TRUSTEE_IS_NAME, GENERIC_ALL,
                                 GRANT_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT),
              ERROR_SUCCESS);

    for (const fs::path& folder : {inherited, own}) {
        // Done in a child process because a process that has given up root cannot take it back.
        // Groups and group id are changed before the user id, as changing them needs the rights
        // that setuid removes. The exit codes 10 to 13 name the step that failed: switching,
        // reading, deleting, writing.
        int rc = Vorlane::Testing::RunInChild([&] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                return 10;
            std::ifstream in(folder / "screen.mp4");
            std::string text;
            if (!std::getline(in, text) || text != "frames")
                return 11;
            // Deleting depends on write access to the folder, not to the file, so this tests the
            // folder's entry.
            if (::unlink((folder / "screen.mp4").c_str()) != 0)
                return 12;
            std::ofstream out(folder / "written.txt");
            return out << "ok" ? 0 : 13;
        });
        EXPECT_EQ(rc, 0) << folder;
        EXPECT_FALSE(fs::exists(folder / "screen.mp4")) << folder;
    }
    // A stranger gets nowhere.
    int rc = Vorlane::Testing::RunInChild([&] {
        // One below the service's number, 65533 when running as root, is a user with no entry in
        // the list. The file was written by the service in the loop above; being able to read it
        // gives 1 and fails the test.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody - 1) != 0 || ::setuid(kNobody - 1) != 0)
            return 10;
        return ::access((own / "written.txt").c_str(), R_OK) == 0 ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
}

// A folder counts as existing just like a file, and a null path is simply absent.
TEST(OvantaFileUtl, FileExistsForFilesAndFolders)
{
    WriteFile(CurrentRoot() / "a.txt", "x");
    COvantaFileUtl utl;
    EXPECT_TRUE(utl.FileExists(Wide(CurrentRoot() / "a.txt").c_str()));
    EXPECT_TRUE(utl.FileExists(Wide(CurrentRoot()).c_str()));
    EXPECT_FALSE(utl.FileExists(Wide(CurrentRoot() / "b.txt").c_str()));
    EXPECT_FALSE(utl.FileExists(nullptr));
}

// A successful check has created and deleted a file, so the folder must be empty afterwards. A
// path below a regular file and a missing folder both give false.
TEST(OvantaFileUtl, IsFolderWritableLeavesNothingBehind)
{
    COvantaFileUtl utl;
    fs::path folder = CurrentRoot() / "out";
    fs::create_directories(folder);
    EXPECT_TRUE(utl.IsFolderWritable(Wide(folder).c_str()));
    EXPECT_TRUE(fs::is_empty(folder));
    WriteFile(CurrentRoot() / "file", "x");
    EXPECT_FALSE(utl.IsFolderWritable(Wide(CurrentRoot() / "file" / "sub").c_str()));
    EXPECT_FALSE(utl.IsFolderWritable(Wide(CurrentRoot() / "missing").c_str()));
}

// Mode 0500 allows listing and entering but not creating files. Root is not bound by mode bits, so
// the test would prove nothing there.
TEST(OvantaFileUtl, ReadOnlyFolderIsNotWritable)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes everywhere";
    COvantaFileUtl utl;
    fs::path folder = CurrentRoot() / "ro";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0500);
    EXPECT_FALSE(utl.IsFolderWritable(Wide(folder).c_str()));
    ::chmod(folder.c_str(), 0700);
    EXPECT_TRUE(fs::is_empty(folder));
}

// DeleteFile fails for a file that is already gone and for an empty or null path. DeleteWithShell
// removes a folder that still has content.
TEST(OvantaFileUtl, DeletesFilesAndTrees)
{
    COvantaFileUtl utl;
    fs::path root = CurrentRoot();
    WriteFile(root / "one.txt", "1");
    EXPECT_TRUE(utl.DeleteFile(Wide(root / "one.txt").c_str()));
    EXPECT_FALSE(fs::exists(root / "one.txt"));
    EXPECT_FALSE(utl.DeleteFile(Wide(root / "one.txt").c_str()));
    EXPECT_FALSE(utl.DeleteFile(L""));
    EXPECT_FALSE(utl.DeleteFile(nullptr));

    WriteFile(root / "tree" / "sub" / "f.txt", "f");
    EXPECT_TRUE(utl.DeleteWithShell(Wide(root / "tree").c_str(), false));
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_FALSE(utl.DeleteWithShell(L"", false));
}

TEST(OvantaFileUtl, UndoableDeleteGoesToTheTrash)
{
    // Moves the user's data folder below the test root, so the deleted file lands in a trash that
    // the test can inspect and not in the real one. The trash keeps the content under "files" and
    // a matching ".trashinfo" record, with the original path, under "info".
    fs::path data = CurrentRoot() / "xdg";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    WriteFile(CurrentRoot() / "old.wmv", "movie");
    COvantaFileUtl utl;
    EXPECT_TRUE(utl.DeleteWithShell(Wide(CurrentRoot() / "old.wmv").c_str(), true));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(fs::exists(CurrentRoot() / "old.wmv"));
    EXPECT_EQ(ReadFile(data / "Trash" / "files" / "old.wmv"), "movie");
    EXPECT_NE(ReadFile(data / "Trash" / "info" / "old.wmv.trashinfo").find("Path="), std::string::npos);
}

TEST(OvantaFileUtl, SpecialAndModuleFolders)
{
    COvantaFileUtl utl;
    CString path;
    CString& result = utl.GetSpecialFolderPath(path, CSIDL_COMMON_APPDATA);
    // The returned reference must be the caller's own string, not a copy.
    EXPECT_EQ(&result, &path);
    EXPECT_FALSE(path.IsEmpty());
    // The special folder comes with a closing slash, whereas the module folder below is compared
    // without one.
    EXPECT_EQ(path.Right(1), L"/");
    CString folder;
    // A null module stands for the running executable, so its folder must match the one that
    // /proc/self/exe points to.
    ASSERT_TRUE(utl.GetModuleFolder(nullptr, folder));
    char self[4096] = {};
    // readlink adds no terminating null. The zero-filled buffer and the size reduced by one leave
    // room for it.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_STREQ(folder.GetString(), Wide(fs::path(self).parent_path()).c_str());
}

} // namespace
