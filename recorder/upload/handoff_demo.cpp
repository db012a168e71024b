// Hands a finished recording over to a running uploader the way the recorder
// does: sign-in, profiles, submission into the queue, RestartUploads, then the
// link once the uploader has created the presentation on the server.
//
//   recorder-handoff-demo <user> <password> <recording folder>
//
// The folder holds screen.mp4 and toc.xml. Exits 0 once the link is known.
#include "recorder/upload/cached_login.h"
#include "recorder/upload/uploader_communicator.h"

#include "foundation/presentation/presentation.h"
#include "foundation/settings/app_locations.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"

#include <log4cxx/basicconfigurator.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void Step(const std::string& text)
{
    std::printf("demo: %s\n", text.c_str());
    // Flushed line by line, because stdout into a pipe or file is block-buffered and the progress
    // would otherwise show up only after the long waits.
    std::fflush(stdout);
}

// Returns 1 so that main can report and leave in one statement; 2 is kept for wrong usage.
int Fail(const std::string& text)
{
    Step(text);
    return 1;
}

std::string Narrow(const CString& text)
{
    return Win32::ToUtf8(text);
}

} // namespace

// Each stage returns through Fail when it does not succeed, so a later stage can build on the
// results of the earlier ones.
int main(int argc, char** argv)
{
    // The program name counts too, so three arguments make argc 4.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <user> <password> <recording folder>\n", argv[0]);
        return 2;
    }
    log4cxx::BasicConfigurator::configure();
    // At warning level the libraries' info and debug messages stay out of the lines that Step
    // prints.
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());

    const CString userName = Win32::FromUtf8(argv[1]);
    const CString password = Win32::FromUtf8(argv[2]);
    const fs::path folder = argv[3];
    const fs::path screen = folder / "screen.mp4";
    const fs::path toc = folder / "toc.xml";
    // Checked before the uploader is contacted, so a wrong folder ends the run with nothing
    // queued.
    if (!fs::is_regular_file(screen) || !fs::is_regular_file(toc))
        return Fail("recorder: " + folder.string() + " lacks screen.mp4 or toc.xml");

    CUploaderCommunicator communicator;
    bool alive = false;
    // The steady clock keeps the 10 seconds right even if the system time is changed. The limit is
    // tested only between calls, so a slow call can overrun it.
    for (auto end = std::chrono::steady_clock::now() + 10s; !alive && std::chrono::steady_clock::now() < end;) {
        alive = communicator.IsUploaderAlive();
        if (!alive)
            std::this_thread::sleep_for(100ms);
    }
    if (!alive)
        return Fail("recorder: the uploader does not answer on its pipe");
    Step("recorder: the uploader answers \"IsUploaderAlive\"");

    // As the recorder's sign-in does: against the server only once the
    // uploader has found its endpoint reachable. It answers on its pipe
    // before its first endpoint check has finished.
    bool reachable = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !reachable && std::chrono::steady_clock::now() < end;) {
        reachable = communicator.IsEndpointAvailable();
        if (!reachable)
            std::this_thread::sleep_for(200ms);
    }
    if (!reachable)
        return Fail("recorder: the uploader reaches no server (\"IsEndpointAvailable\" stays false)");
    Step("recorder: the uploader reaches its server (\"IsEndpointAvailable\")");

    CString displayName, email;
    int errorCode = 0;
    if (const int result = communicator.Authenticate(userName, password, displayName, email, errorCode);
        result != 0) {
        // Read before any other call, since the conversions and string work below may overwrite
        // the thread's last error.
        const DWORD pipeError = GetLastError();
        const std::string who = Narrow(userName);
        // The pipe error is judged first: when it is set, the result is no verdict on the user.
        // Only then does IsSignInRefusal tell a refusal from any other failure.
        if (pipeError != ERROR_SUCCESS)
            return Fail("recorder: the uploader did not answer the sign-in of " + who + ", pipe error " +
                        std::to_string(pipeError));
        if (IsSignInRefusal(result))
            return Fail("recorder: sign-in of " + who + " refused, error " + std::to_string(result));
        return Fail("recorder: the uploader could not sign in " + who + ", error " + std::to_string(result));
    }
    Step("recorder: signed in as " + Narrow(displayName) + " <" + Narrow(email) + ">");

    if (!communicator.GetUserProfilesRecordSettings())
        return Fail("recorder: the profiles could not be fetched");
    CArray<CProfileCacheData> profiles;
    CArray<FolderCacheData> folders;
    communicator.GetCachedUserProfilesRecordSettings(profiles, folders);
    for (INT_PTR i = 0; i < profiles.GetSize(); ++i)
        Step("recorder: profile \"" + Narrow(profiles[i].title) + "\"");
    for (INT_PTR i = 0; i < folders.GetSize(); ++i)
        Step("recorder: folder \"" + Narrow(folders[i].name) + "\"");

    CPresentation presentation;
    presentation.title = L"Lecture 1";
    presentation.SetCreationDateNow();
    presentation.profileId = profiles[0].id;
    presentation.AddFile(kFileTypeScreen, 1280, 720, 5000, screen.string(), 0);
    presentation.AddFile(kFileTypeToc, 0, 0, 0, toc.string(), 0);
    // The presenter carries the session's auth code; the password is not copied into it.
    CCachedLogin presenter;
    presenter.authCode = communicator.GetSessionAuthCode();
    presenter.userName = userName;
    presenter.fullName = displayName;
    presenter.email = email;
    // Here 0 means success, unlike the bool calls around it.
    if (communicator.SubmitPresentationAs(presentation, presenter) != 0)
        return Fail("recorder: the presentation could not be queued");
    // The shift by 20 divides by 1,048,576 and rounds down: 5,000,000 bytes print as 4 MiB, and a
    // file below 1 MiB prints as 0.
    Step("recorder: queued \"Lecture 1\" (screen.mp4 " + std::to_string(fs::file_size(screen) >> 20) +
         " MiB, toc.xml) in " + Narrow(GetQueuedPresentationsFolder()) + ", created " + presentation.creationdate);

    // Must follow the submission, so that the presentation is already in the queue when the
    // uploads restart.
    if (!communicator.RestartUploads())
        return Fail("recorder: RestartUploads failed");
    Step("recorder: RestartUploads accepted");

    CString url;
    bool fromCloud = false;
    // The creation date is the key by which the presentation is looked up. A successful call with
    // an empty link counts as "not yet", so polling goes on every 200 ms for up to 90 seconds.
    for (auto end = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < end;) {
        if (communicator.GetPresentationUrl(Win32::FromUtf8(presentation.creationdate), url, fromCloud) &&
            !url.IsEmpty()) {
            Step("recorder: GetPresentationUrl gives " + Narrow(url));
            return 0;
        }
        std::this_thread::sleep_for(200ms);
    }
    // Only the waiting ends here; nothing takes the queued presentation back.
    return Fail("recorder: no link for the presentation in time");
}
