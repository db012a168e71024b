/*
 * Checks both ways a mutex can turn out to exist already: opened with ERROR_ALREADY_EXISTS, or
 * refused with ERROR_ACCESS_DENIED. The parent holds the first mutex while a child process tries
 * the same name and reports through its exit code.
 */
#include "foundation/util/named_mutex.h"

#include "platform/win32/errors.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::RunInChild;

TEST(NamedMutex, TheSecondProcessFindsItExisting)
{
    QVXUtl::CNamedMutex first(L"Vorlane Recorder");
    ASSERT_NE(first.GetHandle(), nullptr);
    EXPECT_EQ(first.GetCreationError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(first.AlreadyExists());
    EXPECT_EQ(first.GetName(), CString(L"Vorlane Recorder"));

    // first is still alive here, so the name is in use when the child asks for it.
    const int child = RunInChild([] {
        QVXUtl::CNamedMutex second(L"Vorlane Recorder");
        return second.GetHandle() && second.GetCreationError() == ERROR_ALREADY_EXISTS && second.AlreadyExists()
                   ? 0
                   : 1;
    });
    EXPECT_EQ(child, 0);
}

TEST(NamedMutex, OneOfAnotherAccountExistsWithoutAHandle)
{
    QVXUtl::CNamedMutex first(L"Held Elsewhere");
    ASSERT_NE(first.GetHandle(), nullptr);
    // Another account's mutex: a file this process may not open.
    for (const auto& entry : fs::recursive_directory_iterator(Vorlane::Testing::CurrentRoot() / "run" / "mutex"))
        ::chmod(entry.path().c_str(), 0);

    const int child = RunInChild([] {
        // Root passes file permission checks, so a child running as root first gives up that
        // identity. Only the child changes, and 2 tells a failed switch from a wrong result.
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            return 2;
        QVXUtl::CNamedMutex second(L"Held Elsewhere");
        // Without a handle, the answer of AlreadyExists rests on the error code alone.
        if (second.GetHandle() || second.GetCreationError() != ERROR_ACCESS_DENIED)
            return 1;
        return second.AlreadyExists() ? 0 : 1;
    });
    EXPECT_EQ(child, 0);
}

} // namespace
