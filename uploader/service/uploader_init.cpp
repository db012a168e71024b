// The Uploader's construction and its initialisation before the service
// starts its threads.

#include "uploader/service/uploader.h"

#include "platform/win32/file_api.h"
#include "platform/win32/format.h"
#include "platform/win32/message_box_console.h"
#include "platform/win32/process_info.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "uploader/api/ovanta_client.h"
#include "uploader/service/event_log.h"
#include "uploader/service/uploader_config.h"

#include <log4cxx/logger.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

log4cxx::LoggerPtr UploaderInitLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Uploader");
    return logger;
}

// 10 * 1024 * 1024, handed to CHttpLogger when Initialize builds m_serviceLogger.
constexpr LONG kServiceLogMaxSize = 10485760;
constexpr const wchar_t* kServiceKey = L"SYSTEM\\CurrentControlSet\\Services\\Vorlane Uploader Service";
// A parent process sees only the low eight bits of an exit status, so -4 arrives there as 252.
constexpr int kNotInstalledExit = -4;
// These two defaults are in seconds, while the settings they replace are in milliseconds;
// UseDefaultWhenBelowOneSecond multiplies by 1000.
constexpr int kDefaultWakeupSeconds = 60;
constexpr int kDefaultRefreshSeconds = 3600;

std::string Utf8(const CString& text)
{
    return Win32::ToUtf8(text);
}

// Goes through WriteServiceLogLine and not m_serviceLogger, which Initialize builds only after the
// configuration has been read.
void LogLine(const std::string& text)
{
    WriteServiceLogLine(Win32::FromUtf8(text));
}

// Being noreturn, it lets ReadServiceFolder use its values after the checks without an else.
// std::exit does not unwind the stack, so the destructor of an Uploader held in a local variable
// does not run.
[[noreturn]] void EndNotInstalled()
{
    ShowNotInstalledMessage();
    std::exit(kNotInstalledExit);
}

// Below one second (0, negative, no digits) a wait would spin or never end.
void UseDefaultWhenBelowOneSecond(DWORD& milliseconds, const char* key, int defaultSeconds)
{
    // A DWORD has no sign: -5000 ms is held as 4294962296, so the upper bound is what catches
    // negative values. A wait above INT_MAX is replaced too.
    if (milliseconds >= 1000 && milliseconds <= static_cast<DWORD>(INT_MAX))
        return;
    LogLine(std::string(key) + " is below one second, using the default of " + std::to_string(defaultSeconds)
            + " seconds");
    milliseconds = static_cast<DWORD>(defaultSeconds) * 1000;
}

} // namespace

void ShowNotInstalledMessage()
{
    Win32::MessageBoxW(nullptr,
                       L"The Vorlane Uploader Service must be installed before it can be run.\r\n\r\n"
                       L"Use the /install command line switch to install the service prior to running it.",
                       L"Vorlane Uploader Service", MB_OK);
}

Uploader::Uploader()
{
    UploaderService::COvantaFileUtl fileUtil;
    // Only the service's account may list the cached replies.
    // A fresh root has no data folder yet: its parents are made first.
    const std::string data = Utf8(GetUploaderDataFolder(fileUtil));
    std::error_code error;
    // The error is not examined here: if the data folder could not be made, the mkdir below fails
    // as well and logs the reason.
    std::filesystem::create_directories(data, error);
    const std::string folder = data + "/CachedRequests";
    // EEXIST is the normal case on later starts. The mode counts only for a folder made here, less
    // the bits the umask takes away; an existing folder keeps its permissions.
    if (::mkdir(folder.c_str(), 0711) != 0 && errno != EEXIST)
        LOG4CXX_DEBUG(UploaderInitLog(), "Uploader(): cannot create CachedRequests, error " << errno);
}

Uploader::~Uploader()
{
    // Neither the constructor nor Initialize creates these handles, so an Uploader may be
    // destroyed while some are still null; those are skipped.
    for (HANDLE handle : {m_writeEvent, m_startEvent, m_refreshEvent, m_stopEvent, m_loginSettingsMutex})
        if (handle)
            CloseHandle(handle);
}

// The order of the steps matters. The legacy file must be in place before the configuration is
// read, ReadServiceFolder must register the event source before an event is reported, and the
// client settings and endpoints are filled from m_settings once ReadConfig has run. Configuration
// problems are reported as events and the start goes on; only a missing service registration ends
// the process.
void Uploader::Initialize()
{
    UploaderService::COvantaFileUtl fileUtil;
    const CString configPath = fileUtil.GetConfigFilePath();

    // A configuration left by an older installation replaces the current one.
    const CString legacy = GetLegacyConfigFilePath();
    LogLine("Looking for legacy config file " + Utf8(legacy));
    // F_OK asks only whether something exists under that name, be it a file or a folder, so the
    // moves below can still fail.
    if (::access(Utf8(legacy).c_str(), F_OK) == 0) {
        LogLine("FOUND legacy config file " + Utf8(legacy));
        const CString backup = configPath + L".old";
        // MoveFileW does not replace an existing target, so an earlier backup has to go first.
        // Without one this logs [0], which does no harm.
        const bool deleted = DeleteFileW(backup) != FALSE;
        LogLine("Able to delete? " + Utf8(backup) + " [" + std::to_string(deleted ? 1 : 0) + "]");
        // This fails when there is no current configuration. The legacy file can then still take
        // the free name, but there is no backup to put back.
        const bool backedUp = MoveFileW(configPath, backup) != FALSE;
        LogLine("Able to move? " + Utf8(configPath) + " to " + Utf8(backup) + " [" + std::to_string(backedUp ? 1 : 0)
                + "]");
        const bool moved = MoveFileW(legacy, configPath) != FALSE;
        LogLine("Able to move? " + Utf8(legacy) + " to " + Utf8(configPath) + " [" + std::to_string(moved ? 1 : 0)
                + "]");
        // Never start without a configuration: the backup goes back.
        if (!moved && backedUp) {
            const bool restored = MoveFileW(backup, configPath) != FALSE;
            LogLine("Able to move? " + Utf8(backup) + " to " + Utf8(configPath) + " ["
                    + std::to_string(restored ? 1 : 0) + "]");
        }
    }

    // Returns only when the service is registered with a usable folder, so the steps below can
    // count on m_programFolder.
    ReadServiceFolder();

    UploaderService::COvantaWinBase winBase;
    if (!EnsureConfigFile(fileUtil, winBase)) {
        const CString text = L"Failed to read / parse .config file. \nThe file should have been located in: \n"
                             + configPath;
        const ClientException exception(1, EVT_CLIENT_EXCEPTION, L"UploadService", 224, L"Uploader::Initialize", -2,
                                        text);
        ReportClientException(m_endpoints.GetDefaultEndpoint(), exception, EVENTLOG_ERROR_TYPE);
    }
    ReadConfig(m_settings);
    UseDefaultWhenBelowOneSecond(m_settings.WorkerThreadWakeupInterval, "WorkerThreadWakeupInterval",
                                 kDefaultWakeupSeconds);
    UseDefaultWhenBelowOneSecond(m_settings.EndPointRefreshInterval, "EndPointRefreshInterval",
                                 kDefaultRefreshSeconds);

    // Copied once here; a later change to m_settings does not reach the client settings, which
    // UploadJob passes to its server calls.
    m_clientSettings.logLevel = m_settings.LogLevel;
    m_clientSettings.ignoreCertificateErrors = m_settings.IgnoreSslCertificateErrors;
    m_clientSettings.clientId = m_settings.ClientId;
    m_clientSettings.computerName = m_settings.ComputerName;
    m_clientSettings.clientVersion = m_settings.UploaderVersion;

    m_serviceLogger = std::make_unique<CHttpLogger>(m_settings.LogLevel, GetServiceLogFilePath(), kServiceLogMaxSize);

    m_endpoints.SetDefaultEndpoint(m_settings.DefaultEndpoint);
    // A missing configuration file ends up here too: the endpoint stays empty, so that start
    // reports both events, the client exception first.
    if (m_settings.DefaultEndpoint.IsEmpty()) {
        const CString text = L"Failed to find endpoint in Portavo.config file. \nThe file was located in: \n"
                             + configPath;
        const ClientException exception(1, EVT_NO_DEFAULT_ENDPOINT, L"UploadService", 250, L"Uploader::Initialize",
                                        -2, text);
        ReportClientException(m_settings.DefaultEndpoint, exception, EVENTLOG_WARNING_TYPE);
    }
    m_endpoints.LoadFromConfig();
}

// Finds the program's folder from the service's ImagePath, makes it the working folder and
// registers the event source there. For "/opt/Vorlane Recorder/Portavo" /service, quoted because
// of the blank, the folder is /opt/Vorlane Recorder.
void Uploader::ReadServiceFolder()
{
    CRegKey key;
    CString imagePath;
    // Trim changes imagePath itself, so a value of blanks counts as missing. The empty case must
    // stop here because CommandLineToArgvW turns an empty text into the path of the running
    // program.
    if (key.Open(HKEY_LOCAL_MACHINE, kServiceKey, KEY_READ) != ERROR_SUCCESS
        || key.QueryStringValue(L"ImagePath", imagePath) != ERROR_SUCCESS || imagePath.Trim().IsEmpty())
        EndNotInstalled();

    // The program is the first argument of the command line; its folder
    // ends at the last "/" (a cut of the whole text would fall in " /service").
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(imagePath, &count);
    CString program = args && count > 0 ? CString(args[0]) : CString();
    // CommandLineToArgvW returns a single block holding the pointers and the texts, so one
    // LocalFree is enough, after the program has been copied out.
    if (args)
        LocalFree(args);
    program.Replace(L'\\', L'/');
    const int slash = program.ReverseFind(L'/');
    // Both "Portavo" (slash is -1) and "/Portavo" (slash is 0) leave the folder empty and end the
    // process as not installed.
    CString folder = slash > 0 ? program.Left(slash) : CString();
    folder.Trim(L'"');
    if (folder.IsEmpty())
        EndNotInstalled();

    if (::chdir(Utf8(folder).c_str()) != 0)
        LOG4CXX_WARN(UploaderInitLog(), "ReadServiceFolder(): cannot change to " << Utf8(folder) << ", error " << errno);
    // Stored even when chdir failed; that failure is only logged.
    m_programFolder = folder;
    RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, folder + L"/messages.dll",
                           kUploaderEventCategoryCount);
}
