// A production's job handed to the real uploader (Portavo in debug mode)
// against the Ovanta test server, signed in with a kept auth code.

#include "plugin/upload_service.h"
#include "plugin/upload_submission.h"

#include "foundation/xml/qvx_xml_string.h"
#include "recorder/upload/uploader_communicator.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/win32/text.h"
#include "testing/ovanta_server_fixture.h"
#include "testing/portavo_fixture.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using UploadService = YarbekUploaderCommunicator::PluginUploadService;

// The first field of that name; a missing field and an empty one both give an empty string.
std::string Field(const Vorlane::OvantaServer::Fields& fields, const std::string& name)
{
    for (const auto& [key, value] : fields) {
        if (key == name)
            return value;
    }
    return {};
}

// Follows a production through all its stages: sign-in, profile choice, files, job text,
// hand-over, link, and the bytes on the server. A stage that later ones depend on is asserted, so
// that a failure stops the test where it arises.
TEST(PluginUploadEndToEnd, AKeptSignInUploadsTheProductionByteForByteAndGivesItsLink)
{
    Vorlane::Testing::OvantaServerInstance server;
    ASSERT_TRUE(server.Started());
    Vorlane::Testing::DebugPortavo portavo(VORLANE_PORTAVO, server.Url());
    ASSERT_TRUE(portavo.Registered());
    {
        CUploaderCommunicator ready;
        ASSERT_TRUE(portavo.WaitUntilReady(ready, server.Url()));
    }

    // A form sign-in gives a real auth code; a second client reuses it as a
    // saved sign-in does.
    CString authCode, displayName, replyEmail;
    {
        // This client and its token end with the block; only the three texts go on to the second
        // client.
        UploadService signIn;
        ASSERT_EQ(signIn.Authenticate(L"alice", L"secret", L"", authCode, displayName, replyEmail), 0);
        ASSERT_FALSE(authCode.IsEmpty());
    }
    UploadService service;
    // Nothing is sent here. The profile query below is the first call to show that the kept code
    // is accepted.
    ASSERT_EQ(service.SetAuthenticationToken(L"alice", replyEmail, authCode), 0);
    std::map<CString, CString> profiles;
    service.GetUserProfilesRecordSettings(profiles);
    // Fatal because the lookup by operator[] further down would otherwise insert an empty profile
    // id.
    ASSERT_EQ(profiles.count(L"Alice's lectures"), 1u);

    // The "&" puts a character into every file path that has to be escaped in the job text.
    const fs::path folder = Vorlane::Testing::CurrentRoot() / "Productions" / "R&D";
    fs::create_directories(folder);
    const fs::path movie = folder / "movie.mp4";
    ASSERT_TRUE(MediaTesting::WriteGridMp4(movie, 64, 48, 1, 1, 25));
    // The capital extension has to be recognised as XML all the same.
    std::ofstream(folder / "notes.XML") << "<notes>R&amp;D</notes>\n";
    std::ofstream(folder / "meta.xmp") << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n";
    CStringArray produced;
    for (const char* name : {"movie.mp4", "notes.XML", "meta.xmp"})
        produced.Add(Win32::FromUtf8((folder / name).string()));

    RecordMetaData metadata;
    metadata.displayName = displayName;
    metadata.email = replyEmail;
    metadata.title = L"R&D <1>";
    QVXXmlString::Escape(metadata.title); // as the profile dialog keeps it
    metadata.description = L"Lecture one";
    // Also the key under which the link is asked for below, so both uses need the same text.
    metadata.creationDate = L"2026-12-16 00:10:00 -0000";
    const CRecordFileArray items = BuildRecordFileArray(produced);
    // The items run last file first, which puts the movie, produced first, at index 2. Its width
    // shows that the probe has read the file.
    ASSERT_EQ(items[2].width, 64);
    const CString job = BuildUploadJobText(service.GetToken()->authCode, service.GetToken()->userName,
                                           profiles[L"Alice's lectures"], items, metadata, L"OS: Linux",
                                           CurrentJobDate());
    ASSERT_EQ(service.UploadJob(job), 0);
    EXPECT_TRUE(service.RestartUploads());

    CString url;
    BOOL fromCloud = FALSE;
    int errorCode = 0;
    // The upload goes on in the uploader after the job is taken, so the link is polled for up to
    // 60 seconds. A successful answer may still hold an empty link, hence the second condition.
    for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        if (service.GetPresentationUrl(metadata.creationDate, url, fromCloud, errorCode) && !url.IsEmpty())
            break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_FALSE(url.IsEmpty()) << "the link of the presentation";

    std::vector<Vorlane::OvantaServer::FileRecord> files;
    // The link may be there before the files are, so a second wait runs until the server has three
    // files of the local sizes.
    for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        files = server->Files();
        bool complete = files.size() == 3;
        // Only the last part of the sent name is used to find the local file. While the count is
        // wrong, the && skips the size comparison.
        for (const auto& file : files)
            complete = complete && file.size == fs::file_size(folder / fs::path(Field(file.fields, "fileName")).filename());
        if (complete)
            break;
        std::this_thread::sleep_for(100ms);
    }
    const auto presentations = server->Presentations();
    ASSERT_EQ(presentations.size(), 1u);
    EXPECT_EQ(presentations[0].user, "alice");
    EXPECT_EQ(Win32::ToUtf8(url), presentations[0].url);
    // The title was escaped once on its way into the job and arrives as it was typed.
    EXPECT_EQ(Field(presentations[0].parameters, "presentationTitle"), "R&D <1>");
    // Checked again because the wait above also ends when its time is up.
    ASSERT_EQ(files.size(), 3u);
    for (const auto& file : files) {
        const fs::path local = folder / fs::path(Field(file.fields, "fileName")).filename();
        EXPECT_EQ(file.presentationId, presentations[0].id);
        // The wait compared sizes only; this compares the content.
        EXPECT_TRUE(server.FileEquals(file.id, local)) << local;
    }
}

} // namespace
