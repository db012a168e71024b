// One pass of the upload worker over the job queue: the first stage creates
// each job's presentation and files on the server, the second uploads them.

#include "uploader/service/uploader.h"

#include "foundation/presentation/upload_job.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "uploader/api/byte_stream.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/event_log.h"
#include "uploader/service/uploader_allowed_clients.h"
#include "uploader/service/uploader_folders.h"

#include <grp.h>
#include <log4cxx/logger.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

log4cxx::LoggerPtr UploaderJobsLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Uploader");
    return logger;
}

constexpr WORD kJobCategory = 2;
// The top two bits follow the Windows message id layout: 0x4 is informational, 0x8 a warning and
// 0xC an error. The type passed when reporting is separate: kEventJobInvalid has an informational
// id but is reported as a warning.
constexpr DWORD kEventJobStart = 0x40020009;
constexpr DWORD kEventJobUpload = 0x4002000A;
constexpr DWORD kEventFileUpload = 0x4002000B;
constexpr DWORD kEventFileUploaded = 0x4002000D;
constexpr DWORD kEventJobCancelled = 0x8002000E;
constexpr DWORD kEventJobUploaded = 0x4002000F;
constexpr DWORD kEventJobRead = 0xC0020067;
constexpr DWORD kEventJobSave = 0xC0020068;
constexpr DWORD kEventJobInvalid = 0x40020069;
constexpr DWORD kEventFileLocked = 0xC002006A;
// A job file that does not parse may still be being written.
constexpr time_t kJobSettleSeconds = 60;

std::string Utf8(const CString& text)
{
    return Win32::ToUtf8(text);
}

CString Decimal(long long value)
{
    return Win32::FromUtf8(std::to_string(value));
}

// Trailing separators of either kind are dropped first, so "/queue/" and "/queue" both give
// "/queue/a.xml". A folder of "/" or an empty one gives "/a.xml".
CString JoinPath(const CString& folder, const CString& name)
{
    std::string base = Utf8(folder);
    while (!base.empty() && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    return Win32::FromUtf8(base + "/" + Utf8(name));
}

// Sort key in 16-bit units, as wchar_t holds whole code points here. U+1F600 less 0x10000 is
// 0xF600, which gives 0xD83D and 0xDE00, so it sorts before U+FF21 although its code point is
// higher.
std::u16string Utf16Key(const CString& name)
{
    std::u16string key;
    for (wchar_t c : std::wstring_view(name.GetString(), name.GetLength())) {
        if (c > 0xFFFF) {
            const char32_t v = static_cast<char32_t>(c) - 0x10000;
            key.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            key.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            key.push_back(static_cast<char16_t>(c));
        }
    }
    return key;
}

// Appends the names, without the folder, and sorts the whole vector. A folder that does not exist
// counts as empty and gives 0; one that cannot be opened gives -1.
int ListXmlFiles(const CString& folder, std::vector<CString>& names)
{
    std::error_code error;
    std::filesystem::directory_iterator it(Utf8(folder), error);
    if (error)
        return error == std::errc::no_such_file_or_directory ? 0 : -1;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return -1;
        const std::string name = it->path().filename().string();
        // The match is exact, so "a.XML" is passed over, as are names starting with a dot. The
        // length test comes first because size() - 4 would wrap for a shorter name.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0 || name[0] == '.')
            continue;
        std::error_code typeError;
        // Only a folder is left out; a symlink to a file is listed and is turned away later by
        // IsTrustedJobFile.
        if (it->is_directory(typeError))
            continue;
        names.push_back(Win32::FromUtf8(name));
    }
    // A directory is read in no particular order; sorting gives each pass the same job order for
    // the same names.
    std::sort(names.begin(), names.end(),
              [](const CString& a, const CString& b) { return Utf16Key(a) < Utf16Key(b); });
    return 0;
}

void ReportFileEvent(DWORD eventId, WORD type, const CString& path, const CString& endpoint,
                     const CString& presentationId, const CString& fileId)
{
    ReportEventLogEntry(kJobCategory, eventId, {path, endpoint, presentationId, fileId}, type);
}

// A file changed 59 seconds ago is recent, one changed 60 seconds ago is not. A time in the future
// counts as recent, and a file that cannot be examined does not.
bool RecentlyChanged(const CString& path)
{
    struct stat info {};
    return ::stat(Utf8(path).c_str(), &info) == 0 && std::time(nullptr) - info.st_mtime < kJobSettleSeconds;
}


// The older flat layout of a job without files, from the job's own values.
void WriteFlatJob(const CUploadJob& job, XmlParsing::CXmlParser& parser)
{
    const std::string root = "/uploaderMsg";
    const std::string upload = root + "/uploadJob/";
    // Starts from an empty document. The presentation id, its URL and the endpoint are not written
    // here, because SaveJob sets them afterwards for both of its ways through.
    parser.Clear();
    parser.SetAttributeUtf8(root, "Version", job.version);
    parser.SetElementTextUtf8(root + "/authenticate/authCode", job.authCode);
    parser.SetElementTextUtf8(root + "/authenticate/userName", job.userName);
    parser.SetElementTextUtf8(root + "/authenticate/userEmail", job.userEmail);
    parser.SetAttributeUtf8(root + "/uploadJob", "date", job.date);
    parser.SetElementTextUtf8(upload + "presenterName", job.presenterName);
    parser.SetElementTextUtf8(upload + "presentationTitle", Utf8(job.title));
    parser.SetElementTextUtf8(upload + "profileId", std::to_string(job.profileId));
    parser.SetElementTextUtf8(upload + "presentationDescription", Utf8(job.description));
    parser.SetElementTextUtf8(upload + "presentationStartTime", job.creationdate);
    parser.SetElementTextUtf8(upload + "startTrimPoint", std::to_string(job.trimstart));
    parser.SetElementTextUtf8(upload + "endTrimPoint", std::to_string(job.trimend));
    parser.SetElementTextUtf8(upload + "diagnostics", job.diagnostics);
}

// Writes the job to path (temporary file of mode 0600, then rename). The
// nested layout is read back only with files listed, so a job without any,
// which only the flat layout can bring, keeps its own document from
// documentPath with the sign-in and the server's identifiers set in it, or
// without a document is written in the flat layout.
bool SaveJob(const CUploadJob& job, const CString& documentPath, const std::string& path)
{
    // With files listed the job writes itself, and documentPath is not used.
    if (!job.files.empty())
        return job.SaveToFile(path);
    XmlParsing::CXmlParser parser;
    if (documentPath.IsEmpty())
        WriteFlatJob(job, parser);
    else if (!parser.LoadFileUtf8(Utf8(documentPath)))
        return false;
    parser.SetElementTextUtf8("/uploaderMsg/authenticate/authCode", job.authCode);
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presentationId", std::to_string(job.presentationId));
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/presentationUrl", job.presentationUrl);
    parser.SetElementTextUtf8("/uploaderMsg/uploadJob/endpoint", job.endpoint);
    const std::filesystem::path target(path);
    // The temporary file is made in the target's folder because rename works only within one file
    // system. Its leading dot and missing .xml ending keep it out of ListXmlFiles.
    std::string temp = (target.parent_path() / ".job-XXXXXX").string();
    // mkstemp writes the chosen name into temp itself and creates the file; the descriptor is not
    // needed, as the parser saves by name.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    ::close(fd);
    // The rename replaces the target in one step, so a reader finds the old document or the new
    // one, not a part. On failure the temporary file is removed and the old target stays.
    if (!parser.SaveFileUtf8(temp) || ::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// The account as the pipe sees a peer: its primary group and every group
// that lists it. An account without a passwd entry has no groups.
Win32::PipePeer AccountAsPeer(uid_t uid)
{
    Win32::PipePeer peer;
    peer.uid = uid;
    // Stands for no group until the account has been found.
    peer.gid = static_cast<gid_t>(-1);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small. It doubles from 16384 up to 1048576 bytes and then
    // gives up, which leaves found null like an unknown account. The strings in entry point into
    // the buffer, so it must outlive the group lookup below.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return peer;
    peer.gid = entry.pw_gid;
    std::vector<gid_t> groups(64);
    for (;;) {
        int count = static_cast<int>(groups.size());
        // A negative result means the array was too small. On success count holds the number of
        // groups, to which the vector is cut.
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            break;
        }
        if (groups.size() >= 65536) {
            groups.clear(); // not to be had: the primary group only
            break;
        }
        // Takes the count asked for or twice the present size, whichever is larger, so the array
        // grows even if count was not raised.
        groups.resize(std::max<std::size_t>(static_cast<std::size_t>(count), groups.size() * 2));
    }
    peer.groups = std::move(groups);
    return peer;
}

// The pipe's policy applied to a file owner. Portavo.config is read only for
// an account other than the service's own and root.
bool IsTrustedAccount(uid_t uid)
{
    const Win32::PipePeer peer = AccountAsPeer(uid);
    Win32::PipeSecurity security;
    // The built-in policy is tried first; only an account it turns away costs a read of the
    // configuration, whose clients are then added.
    if (IsAllowedClient(security, peer))
        return true;
    AllowClients(ReadAllowedClients(), security);
    return IsAllowedClient(security, peer);
}
} // namespace

// Turns a result into one number. A Failed result gives its own code, which can equal the fixed
// number of another kind: code 2 reads the same as Unusable. The job passes in this file therefore
// compare kind and not this value.
int JobResult::Value() const
{
    switch (kind) {
    case Ok:
        return 0;
    case Failed:
        return code;
    case Unusable:
        return 2;
    case Finished:
        return 3;
    case Restarted:
        return 4;
    case Refused:
        return 5;
    }
    return code;
}

CString Uploader::GetInvalidPresentationsFolder()
{
    UploaderService::COvantaFileUtl fileUtil;
    return JoinPath(GetUploaderDataFolder(fileUtil), L"InvalidPresentations");
}

// Decides by the file's owner whether a job may be acted on. A refused path is reported once and
// remembered in m_untrustedJobsReported, since the same file would otherwise raise an event on
// each pass over the queue.
bool Uploader::IsTrustedJobFile(const CString& jobPath)
{
    struct stat info {};
    // lstat does not follow links, so a symlink is refused whoever owns its target. The owner is
    // looked up only after lstat has filled info.
    const bool trusted = ::lstat(Utf8(jobPath).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                         IsTrustedAccount(info.st_uid);
    if (!trusted && std::find(m_untrustedJobsReported.begin(), m_untrustedJobsReported.end(), jobPath) ==
                        m_untrustedJobsReported.end()) {
        m_untrustedJobsReported.push_back(jobPath);
        ReportJobEvent(kEventJobRead, EVENTLOG_ERROR_TYPE, jobPath);
    }
    return trusted;
}

// Makes both folders before listing the queue, and gives -1 if either cannot be had.
int Uploader::FindJobFiles(std::vector<CString>& names)
{
    if (!UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(m_settings.QueuedPresentations) ||
        !UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(m_settings.ProcessingPresentations))
        return -1;
    return ListXmlFiles(m_settings.QueuedPresentations, names);
}

// Creates nothing: a missing folder simply gives an empty list.
int Uploader::FindProcessingFiles(std::vector<CString>& names)
{
    return ListXmlFiles(m_settings.ProcessingPresentations, names);
}

// First stage. On return names holds only the jobs that are ready for UploadJobFiles. A Failed job
// leaves the list but its file stays in the queue for a later pass; an Unusable one is moved
// aside, or deleted if that fails; a Refused one is deleted with its recordings. One job's failure
// does not stop the others, and the result is 0 in each case.
int Uploader::ProcessQueuedJobs(std::vector<CString>& names)
{
    for (auto it = names.begin(); it != names.end();) {
        const CString path = JoinPath(m_settings.QueuedPresentations, *it);
        ReportJobEvent(kEventJobStart, EVENTLOG_SUCCESS, path);
        const JobResult result = ProcessJob(path);
        if (result.kind == JobResult::Ok) {
            ++it;
            continue;
        }
        // The path was built before this, as erase invalidates the name the iterator refers to;
        // erase returns the next job, so the loop does not advance by itself.
        it = names.erase(it);
        if (result.kind == JobResult::Unusable) {
            if (!MoveJobToInvalid(path))
                std::remove(Utf8(path).c_str());
        } else if (result.kind == JobResult::Refused) {
            DeleteJobAndFiles(path);
        }
    }
    return 0;
}

// Brings one job to the point where its files can be uploaded: check the owner, read the job, find
// the endpoint, sign in if needed, create the presentation unless it exists, then create the
// files. Each step needs the values of the one before, and the job is written back so that a later
// pass can go on from there.
JobResult Uploader::ProcessJob(const CString& jobPath)
{
    if (!IsTrustedJobFile(jobPath))
        return JobResult::Failure(-1);
    CUploadJob job;
    if (!job.LoadFromFile(Utf8(jobPath))) {
        if (RecentlyChanged(jobPath))
            return JobResult::Failure(-1); // perhaps still being written: the next pass decides
        ReportJobEvent(kEventJobRead, EVENTLOG_ERROR_TYPE, jobPath);
        return {JobResult::Unusable};
    }
    CString authCode = Win32::FromUtf8(job.authCode);
    CString userName = Win32::FromUtf8(job.userName);
    const CString userEmail = Win32::FromUtf8(job.userEmail);
    CString endpoint;
    int r = ResolveJobEndpoint(endpoint, job);
    if (r != 0)
        return JobResult::Failure(r);
    // A sign-in stored in the job is used again; the user is authenticated only when there is
    // none.
    if (authCode.IsEmpty()) {
        r = AuthenticateJobUser(endpoint, authCode, userName, userEmail);
        if (r != 0)
            return JobResult::Failure(r);
    }
    bool create = true;
    // An endpoint stored in the job marks an earlier creation. Only if it is still the endpoint in
    // use can the server be asked about that presentation id; for another endpoint the
    // presentation is created anew.
    if (!job.endpoint.empty() && Win32::FromUtf8(job.endpoint) == endpoint) {
        create = false;
        r = GetServerActionForJob(endpoint, authCode, job.presentationId, create);
        if (r != 0)
            return JobResult::Failure(r);
    }
    if (create) {
        // Two results are kept apart: r says whether the call worked, code is the answer for this
        // job. Code 5 is a refusal, which makes ProcessQueuedJobs delete the job and its
        // recordings; another nonzero code leaves the job queued.
        int code = 0;
        r = CreatePresentationForJob(job, authCode, endpoint, userEmail, code);
        if (r != 0)
            return JobResult::Failure(r);
        if (code == 5)
            return {JobResult::Refused};
        if (code != 0)
            return JobResult::Failure(code);
        // Saved before the files are created, so the new presentation is on record even if the
        // next step fails. A job that cannot be saved is given up, since a later pass would create
        // its presentation again.
        if (!SaveJob(job, jobPath, Utf8(jobPath))) {
            ReportJobEvent(kEventJobSave, EVENTLOG_ERROR_TYPE, jobPath);
            return {JobResult::Unusable};
        }
    }
    r = CreateFilesForJob(job, endpoint, authCode);
    // Ids created before a failure are kept, so the next pass does not create them again.
    SaveJob(job, jobPath, Utf8(jobPath));
    return JobResult::Failure(r);
}

// Second stage, for the names ProcessQueuedJobs has left. It returns the result of the last job
// only, or Restarted as soon as the flag is seen; the current and remaining job files then stay in
// the queue.
JobResult Uploader::UploadJobFiles(std::vector<CString>& names)
{
    JobResult last;
    for (const CString& name : names) {
        const CString path = JoinPath(m_settings.QueuedPresentations, name);
        ReportJobEvent(kEventJobUpload, EVENTLOG_SUCCESS, path);
        last = UploadJob(path);
        if (m_restartFlag)
            return {JobResult::Restarted};
        if (last.kind == JobResult::Unusable) {
            if (!MoveJobToInvalid(path)) {
                std::remove(Utf8(path).c_str());
                // The job file has been deleted, so nothing remains to be moved or tried again and
                // the job counts as finished.
                last = {JobResult::Finished};
            }
        } else if (last.kind == JobResult::Finished) {
            std::remove(Utf8(path).c_str());
        }
    }
    return last;
}

// Uploads the files of one job in their listed order and stops at the first problem. The job is
// read again from disk because ProcessJob hands over its identifiers only through the saved file.
JobResult Uploader::UploadJob(const CString& jobPath)
{
    CUploadJob job;
    // The owner is checked before the file is read, and again here because the file may have
    // changed since the first stage.
    if (!IsTrustedJobFile(jobPath) || !job.LoadFromFile(Utf8(jobPath))) {
        ReportJobEvent(kEventJobRead, EVENTLOG_ERROR_TYPE, jobPath);
        return {JobResult::Unusable};
    }
    const CString presentationId = Decimal(job.presentationId);
    const CString authCode = Win32::FromUtf8(job.authCode);
    const CString endpoint = Win32::FromUtf8(job.endpoint);
    // Zero while all goes well, -2 for a cancelled presentation, -3 for a locked file, 2 for a
    // missing one, otherwise the code from the upload call or its exception.
    int b = 0;
    for (const PresentationFile& file : job.files) {
        if (b != 0)
            break;
        if (m_restartFlag)
            return {JobResult::Restarted};
        const CString path = Win32::FromUtf8(file.path);
        const CString fileId = Decimal(file.fileId);
        ReportFileEvent(kEventFileUpload, EVENTLOG_INFORMATION_TYPE, path, endpoint, presentationId, fileId);
        try {
            CFileByteStream stream(path);
            Ovanta::File call(path, endpoint, m_clientSettings);
            // The flag's address is passed along, so the call can look at it during a long upload;
            // the loop itself looks only between files.
            b = call.Upload(authCode, &stream, fileId, m_settings.DefaultChunkSize, &m_restartFlag);
            if (b == 0)
                ReportFileEvent(kEventFileUploaded, EVENTLOG_INFORMATION_TYPE, path, endpoint, presentationId, fileId);
        } catch (const Ovanta::FileSharingViolationException&) {
            ReportFileEvent(kEventFileLocked, EVENTLOG_ERROR_TYPE, path, endpoint, presentationId, fileId);
            b = -3;
        } catch (const Ovanta::RestCommunicationException& exception) {
            b = exception.GetErrorCode();
        } catch (const Ovanta::PresentationCanceledException&) {
            b = -2;
        } catch (const Ovanta::FileNotFoundException&) {
            b = 2; // the recording is gone: the job cannot be used
        }
    }
    // An upload broken off by a restart is not counted as a failure. If b is 0 the files are all
    // up, and the job is completed even though the flag is set.
    if (m_restartFlag && b != 0)
        return {JobResult::Restarted};
    // A cancelled presentation goes on like an uploaded one: it differs only in the event below.
    if (b != 0 && b != -2)
        return JobResult::Failure(b);

    if (b == 0)
        ReportJobEvent(kEventJobUploaded, EVENTLOG_SUCCESS, jobPath);
    else
        ReportJobEvent(kEventJobCancelled, EVENTLOG_WARNING_TYPE, jobPath);
    // The copy is named after the presentation, so id 42 becomes "42.xml". It must be written
    // before Finished is returned, because UploadJobFiles then deletes the file in the queue.
    if (!UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(m_settings.ProcessingPresentations) ||
        !SaveJob(job, jobPath, Utf8(JoinPath(m_settings.ProcessingPresentations, presentationId + L".xml")))) {
        ReportJobEvent(kEventJobSave, EVENTLOG_ERROR_TYPE, jobPath);
        return {JobResult::Unusable};
    }
    return {JobResult::Finished};
}

// Puts a new job into the queue: written under a temporary name first, then given its final name
// by CommitJobFile. Returns 0, or -1 with no job added.
int Uploader::WriteJobFile(const CUploadJob& job)
{
    if (!UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(m_settings.QueuedPresentations) ||
        !UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(m_settings.ProcessingPresentations))
        return -1;
    const CString temp = MakeJobTempFilePath(m_settings.QueuedPresentations);
    // A new job has no document of its own yet; the empty path makes SaveJob use the flat layout
    // if the job lists no files.
    if (temp.IsEmpty() || !SaveJob(job, CString(), Utf8(temp)))
        return -1;
    CString jobPath;
    if (CommitJobFile(temp, m_settings.QueuedPresentations, jobPath) != 0) {
        LOG4CXX_WARN(UploaderJobsLog(), "WriteJobFile(): cannot name the new job file");
        std::remove(Utf8(temp).c_str());
        return -1;
    }
    return 0;
}

// Queues the job again with its file ids reset to -1, changing the caller's object. The
// presentation id and endpoint stay in it, so ProcessJob can ask the server whether that
// presentation is still to be used.
int Uploader::RequeueJob(CUploadJob& job)
{
    for (PresentationFile& file : job.files)
        file.fileId = -1;
    return WriteJobFile(job);
}

// Moves the job file under a name chosen by CommitJobFile and reports that new path. On false the
// file has not been moved, and both callers then delete it.
bool Uploader::MoveJobToInvalid(const CString& jobPath)
{
    const CString folder = GetInvalidPresentationsFolder();
    if (!UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(folder))
        return false;
    CString newPath;
    const DWORD error = CommitJobFile(jobPath, folder, newPath);
    if (error == 0) {
        ReportJobEvent(kEventJobInvalid, EVENTLOG_WARNING_TYPE, newPath);
        return true;
    }
    // There is no new path to report, so the event carries the error code in its place.
    ReportJobEvent(kEventJobInvalid, EVENTLOG_WARNING_TYPE,
                   Win32::FromUtf8("error code: " + std::to_string(error) + ".\n"));
    return false;
}

// Used for a job the server has refused. False means nothing was deleted; true means the deletions
// were tried, even if some failed and were only logged.
bool Uploader::DeleteJobAndFiles(const CString& jobPath)
{
    // Another account's job never makes the service delete what it lists.
    if (!IsTrustedJobFile(jobPath))
        return false;
    // Read before the job file is deleted, as the paths of the recordings are listed only there.
    CUploadJob job;
    if (!job.LoadFromFile(Utf8(jobPath))) {
        ReportJobEvent(kEventJobRead, EVENTLOG_ERROR_TYPE, jobPath);
        return false;
    }
    // The job file goes first, so a stop halfway does not leave a queued job whose recordings are
    // gone.
    if (!DeleteFileW(jobPath)) {
        LOG4CXX_WARN(UploaderJobsLog(), "DeleteJobAndFiles(): cannot delete the job file " << Utf8(jobPath));
        ProcessErrorMessage();
    }
    for (const PresentationFile& file : job.files) {
        if (!DeleteFileW(Win32::FromUtf8(file.path))) {
            LOG4CXX_WARN(UploaderJobsLog(), "DeleteJobAndFiles(): cannot delete " << file.path);
            ProcessErrorMessage();
        }
    }
    return true;
}
