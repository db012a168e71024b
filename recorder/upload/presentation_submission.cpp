/*
 * Turns a presentation and its presenter into a job file in the queue folder, where the uploader
 * service picks it up. WritePresentationJob builds the XML, validates the presentation and hands
 * the text to WriteJobFile, which writes a temporary file, opens it to the service's account and
 * only then moves it to its job name. A reader of the queue thus meets only complete jobs.
 */
#include "recorder/upload/presentation_submission.h"

#include "recorder/upload/cached_login.h"
#include "recorder/upload/upload_strings.h"

#include "foundation/presentation/presentation_validator.h"
#include "foundation/presentation/upload_job.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/job_file_name.h"
#include "platform/ui/message_box.h"
#include "platform/win32/accounts.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

log4cxx::LoggerPtr PresentationSubmissionLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("UploaderCommunicator");
    return logger;
}

// The account the uploader service runs under.
const wchar_t kUploaderAccount[] = L"NT AUTHORITY\\NetworkService";

std::atomic<unsigned> g_tempCounter{0};

// The process id separates programs sharing the folder and the counter separates calls within one,
// also from several threads. Process 412 starts with ".recorder-job-412-0.tmp".
CString MakeTempJobPath(const CString& folder)
{
    CString path;
    path.Format(L"%s/.recorder-job-%ld-%u.tmp", folder.GetString(), static_cast<long>(::getpid()),
                g_tempCounter.fetch_add(1));
    return path;
}

bool WriteAll(int fd, const std::string& bytes)
{
    // write may take only part of the bytes, so it goes on from where it stopped. A call
    // interrupted by a signal is repeated and not counted as a failure.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The job under a name no listing of "*.xml" matches, complete on disk,
// then moved to a new job name. Nothing stays behind on failure.
bool WriteJobFile(const CString& folder, const std::string& text, CString& jobPath, int& error)
{
    const CString temp = MakeTempJobPath(folder);
    const std::string tempPath = Win32::ToUtf8(temp);
    // O_EXCL makes an existing file of that name an error, so nothing is overwritten.
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // The chain stops at the first failing step, so errno belongs to that step. fsync comes before
    // the move, so the job name is not given to data that is still unwritten.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    error = ok ? 0 : errno;
    // The file is closed in either case, but a close error is kept only if nothing failed before
    // it, so the first cause is the one reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // Done before the move: once the job has its final name the service may open it at once and
    // needs its access by then.
    if (ok && !GrantUploader(temp)) {
        ok = false;
        error = EACCES;
    }
    if (ok) {
        // From here error holds a Win32 code, while the steps above store errno values.
        const DWORD moved = QVXUtl::MoveToNewJobFile(temp, folder, jobPath);
        if (moved != ERROR_SUCCESS) {
            ok = false;
            error = static_cast<int>(moved);
        }
    }
    if (!ok)
        ::unlink(tempPath.c_str());
    return ok;
}

} // namespace

// Adds an entry only when the service's account exists, is a user and is not the one running now.
// In the other cases there is nothing to grant, and that counts as success.
bool GrantUploader(const CString& path)
{
    Win32::LinuxAccount account;
    if (Win32::LookupLinuxAccountByName(kUploaderAccount, account) != ERROR_SUCCESS ||
        account.accountClass != Win32::LinuxAccount::Class::User || account.id == ::geteuid())
        return true;
    COvantaFileUtl fileUtl;
    return fileUtl.AddAccessEntry(path, kUploaderAccount, TRUSTEE_IS_NAME, GENERIC_READ | GENERIC_WRITE,
                                  GRANT_ACCESS, NO_INHERITANCE) == ERROR_SUCCESS;
}

std::string FormatJobDate(time_t time)
{
    // Made once and kept for the life of the process. The C locale keeps day and month names
    // English whatever the user's language, as in "Thu Jan 01 00:00:00 1970".
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    struct tm local {};
    if (!::localtime_r(&time, &local))
        return std::string();
    char buffer[64] = {};
    const std::size_t length = ::strftime_l(buffer, sizeof(buffer), "%a %b %d %H:%M:%S %Y", &local, cLocale);
    return std::string(buffer, length);
}

// Returns 0 once the job is queued and -1 for any failure. Nothing is written until the
// presentation has passed its checks.
int WritePresentationJob(const CPresentation& presentation, const CCachedLogin& presenter)
{
    CUploadJob job;
    // Copies the presentation into the job's base part. The presenter's fields are set afterwards.
    static_cast<CPresentation&>(job) = presentation;
    job.authCode = Win32::ToUtf8(presenter.authCode);
    job.userName = Win32::ToUtf8(presenter.userName);
    job.userEmail = Win32::ToUtf8(presenter.email);
    job.presenterName = Win32::ToUtf8(presenter.fullName);
    job.date = FormatJobDate(Win32::NowAsTimeT());
    const std::string text = job.ToXml();

    if (presentation.files.empty())
        return -1;
    COvantaCommonFileUtl fileUtl;
    CPresentationValidator validator(presentation, fileUtl);
    if (!validator.Validate())
        return -1;

    const CString folder = GetQueuedPresentationsFolder();
    // Without a queue folder the user is told in a message box, and the call returns only after it
    // is closed. A failed write further down goes to the log instead.
    if (folder.IsEmpty()) {
        RegisterUploadStrings();
        CString caption;
        CString message;
        caption.LoadString(IDS_UPLOAD_ERROR);
        message.LoadString(IDS_NO_QUEUE_FOLDER);
        MessageBox(nullptr, message, caption, MB_OK);
        return -1;
    }

    CString jobPath;
    int error = 0;
    if (!WriteJobFile(folder, text, jobPath, error)) {
        LOG4CXX_ERROR(PresentationSubmissionLog(), "SubmitPresentation(): the job file could not be written to "
                                    << Win32::ToUtf8(folder) << ", error " << error);
        return -1;
    }
    LOG4CXX_INFO(PresentationSubmissionLog(), "SubmitPresentation(): queued " << Win32::ToUtf8(jobPath));
    return 0;
}
