// The controller against the real uploader (Portavo in debug mode) and the
// Ovanta test server: a saved sign-in of a real auth code, the submission
// of a production and the link of its presentation.

#include "plugin/controller.h"
#include "plugin/controller_test_support.h"
#include "plugin/upload_service.h"

#include "foundation/xml/qvx_xml_string.h"
#include "recorder/upload/cached_login.h"
#include "recorder/upload/uploader_communicator.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each stage needs the one before it: the server's address for the uploader, a ready uploader for
// the sign-in, the saved sign-in for the submission. Those steps use ASSERT, so the test ends at
// the first that fails.
TEST(PluginControllerEndToEnd, ASavedSignInSubmitsTheProductionAndGetsItsLink)
{
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    ASSERT_TRUE(portavo.Registered());
    {
        // This communicator serves only to wait for the uploader; its scope ends before the
        // sign-in and the controller open their own connections.
        CUploaderCommunicator ready;
        ASSERT_TRUE(portavo.WaitUntilReady(ready, server.Url()));
    }
    CWinApp app(L"OvantaPlugin");
    app.SetRegistryKey(L"Brisolt\\Editor");

    // A real auth code, saved as a browser sign-in saves it.
    CCachedLogin login;
    {
        YarbekUploaderCommunicator::PluginUploadService signIn;
        // Zero means success. The call fills the code, full name and email but is not given the
        // user name field, so that one is set by hand below.
        ASSERT_EQ(signIn.Authenticate(L"alice", L"secret", L"", login.authCode, login.fullName, login.email), 0);
        login.userName = L"alice";
    }
    // A temporary controller does the saving, so the one created later can get the sign-in only
    // from the application's profile, not from memory.
    Controller().SaveLogin(login);

    // The ampersand in the folder name has to be escaped wherever the path is written into XML,
    // and so does the one in the title further down.
    const fs::path folder = Vorlane::Testing::CurrentRoot() / "Productions" / "R&D";
    fs::create_directories(folder);
    ASSERT_TRUE(MediaTesting::WriteGridMp4(folder / "movie.mp4", 64, 48, 1, 1, 25));
    std::ofstream(folder / "notes.XML") << "<notes>R&amp;D</notes>\n";
    CStringArray produced;
    for (const char* name : {"movie.mp4", "notes.XML"})
        produced.Add(Win32::FromUtf8((folder / name).string()));

    PluginTest::RecordingDialog dialog;
    CString url;
    {
        Controller controller;
        controller.SetCurrentDialog(dialog.Window());
        CCachedLogin saved;
        ASSERT_TRUE(controller.LoadSavedLogin(saved));
        EXPECT_EQ(saved.authCode, login.authCode);
        controller.QueueUseSavedLogin(saved.userName, saved.email, saved.authCode, saved.fullName);
        // The record holds a pointer to the controller's own profile map. The map is read only
        // after the wait below has seen both records come back.
        controller.QueueCall(std::make_unique<CallGetUserProfilesRecord>(&controller.Profiles()));
        ASSERT_TRUE(dialog.WaitFor(2));
        // Checked before the lookup because operator[] would insert an empty id for a missing
        // profile, and the submission would then go out with it.
        ASSERT_EQ(controller.Profiles().count(L"Alice's lectures"), 1u);
        controller.ProfileId() = controller.Profiles()[L"Alice's lectures"];
        controller.MetaData().displayName = saved.fullName;
        controller.MetaData().title = L"R&D <1>";
        QVXXmlString::Escape(controller.MetaData().title); // as the profile dialog keeps it
        controller.SubmitUpload(produced);
        // The count covers the whole dialog: saved sign-in, profiles, then the upload, which is
        // therefore at index 2.
        ASSERT_TRUE(dialog.WaitFor(3));
        EXPECT_EQ(dialog.At<IBaseCalls>(2).kind, CallUpload);
        EXPECT_EQ(dialog.At<IBaseCalls>(2).result, 0) << "the uploader took the job";
        controller.QueueCall(std::make_unique<CallRestartUploadsRecord>());
        // The results dialog asks again for each answer without a link.
        for (const auto end = std::chrono::steady_clock::now() + 60s;
             url.IsEmpty() && std::chrono::steady_clock::now() < end;) {
            // Taken before the call is queued, so an earlier answer without a link cannot satisfy
            // the wait. The restart record can also arrive in between, which is why the kind of
            // the last record is checked as well.
            const std::size_t before = dialog.Received().size();
            controller.QueueGetPresentationUrl(1);
            ASSERT_TRUE(PluginTest::PumpUntil([&] {
                return dialog.Received().size() > before && dialog.Received().back()->kind == CallGetPresentationUrl;
            }));
            url = static_cast<CallGetPresentationUrlRecord&>(*dialog.Received().back()).url;
            if (url.IsEmpty())
                PluginTest::PumpFor(200ms);
        }
        // No record is handed to the dialog from here on, while the controller is shut down at the
        // end of the scope.
        controller.SetCurrentDialog(nullptr);
    }
    ASSERT_FALSE(url.IsEmpty()) << "the link of the presentation";

    // Finds the local file for a server record by its file name. Without a fileName field the path
    // is empty, which does not exist and so counts as incomplete below.
    const auto local = [&](const Vorlane::OvantaServer::FileRecord& file) {
        for (const auto& [key, value] : file.fields) {
            if (key == "fileName")
                return folder / fs::path(value).filename();
        }
        return fs::path();
    };
    std::vector<Vorlane::OvantaServer::FileRecord> files;
    // The link can be known before the files have fully arrived, so both sizes are polled.
    // fs::exists comes first because fs::file_size throws for a missing file. The result of the
    // wait is not tested here; after a timeout the size and content checks below fail.
    PluginTest::PumpUntil(
        [&] {
            files = server->Files();
            bool complete = files.size() == 2;
            for (const auto& file : files)
                complete = complete && fs::exists(local(file)) && file.size == fs::file_size(local(file));
            return complete;
        },
        60s);
    const auto presentations = server->Presentations();
    ASSERT_EQ(presentations.size(), 1u);
    EXPECT_EQ(presentations[0].user, "alice");
    EXPECT_EQ(Win32::ToUtf8(url), presentations[0].url);
    std::string title;
    for (const auto& [key, value] : presentations[0].parameters) {
        if (key == "presentationTitle")
            title = value;
    }
    // The title went in as R&amp;D &lt;1&gt; and must arrive as plain text, neither still escaped
    // nor escaped twice.
    EXPECT_EQ(title, "R&D <1>");
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_EQ(file.presentationId, presentations[0].id);
        EXPECT_TRUE(server.FileEquals(file.id, local(file))) << local(file);
    }
}

} // namespace
