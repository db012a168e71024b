/*
 * Builds job file names and moves finished files onto them. The counter keeps names within one
 * process apart, but two processes can both reach 0 in the same second, so the move itself must
 * refuse to replace a file. MoveToNewJobFile asks for a fresh name on each round until one is free
 * or another error ends the loop.
 */
#include "foundation/util/job_file_name.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace QVXUtl {

namespace {

std::atomic<int> g_jobCounter{0};

} // namespace

CString MakeNewJobFilePath(const CString& folder)
{
    const long long seconds = static_cast<long long>(Win32::NowAsTimeT());
    // The atomic step gives concurrent callers different numbers; a name that is later rejected
    // still uses one up.
    const int counter = g_jobCounter.fetch_add(1);
    CString name;
    name.Format(L"%d_%I64d.xml", counter, seconds);
    CString path = folder;
    if (!path.IsEmpty() && path[path.GetLength() - 1] != L'/' && path[path.GetLength() - 1] != L'\\')
        path += L'/';
    path += name;
    path.Replace(L'\\', L'/');
    // A length equal to MAX_PATH is refused too, leaving room for the terminator.
    if (path.GetLength() >= MAX_PATH)
        return CString();
    return path;
}

DWORD MoveToNewJobFile(const CString& tempPath, const CString& folder, CString& jobPath)
{
    const std::string from = Win32::ToUtf8(tempPath);
    for (;;) {
        const CString candidate = MakeNewJobFilePath(folder);
        if (candidate.IsEmpty())
            return ERROR_FILENAME_EXCED_RANGE;
        const std::string to = Win32::ToUtf8(candidate);
        int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            // A file system without the flag: a hard link never replaces either.
            result = ::link(from.c_str(), to.c_str());
            if (result == 0)
                ::unlink(from.c_str());
        }
        if (result == 0) {
            jobPath = candidate;
            return ERROR_SUCCESS;
        }
        // errno comes from whichever call ran last, rename or link. A taken name goes round again.
        if (errno != EEXIST)
            return Win32::FileErrorFromErrno(errno, from);
    }
}

} // namespace QVXUtl
