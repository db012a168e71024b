/*
 * Runs WritePresentationJob against a real queue folder and checks the outcome on disk: the names
 * listed, the file mode, the fields read back through CUploadJob and the absence of leftovers.
 * Tests that need a queue make it first with MakeQueueFolder, because the code under test does
 * not. Failure tests take away the listed files, the folder or the right to write. One test lets a
 * child process read the queue during the writes, and the last checks FormatJobDate with a fixed
 * time. Tests that change VORLANE_ROOT or TZ put the old value back before they end.
 */
#include "recorder/upload/presentation_submission.h"

#include "recorder/upload/cached_login.h"
#include "recorder/upload/upload_test_support.h"

#include "foundation/presentation/upload_job.h"
#include "foundation/settings/app_locations.h"
#include "foundation/xml/xml_parser.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using RecorderUploadTest::LogCapture;
using RecorderUploadTest::MakePresentation;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

namespace {

// Asks for the folder on every call, so the path follows the root in force at that moment. It
// creates nothing, which the test without a queue folder relies on.
fs::path QueueFolder()
{
    return fs::path(Win32::ToUtf8(GetQueuedPresentationsFolder()));
}

fs::path MakeQueueFolder()
{
    const fs::path folder = QueueFolder();
    fs::create_directories(folder);
    return folder;
}

// A missing folder and an empty one both give an empty list. Directory order is unspecified, so
// the names are sorted; the order is that of text, where "10_5.xml" comes before "9_5.xml".
std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The authCode holds a non-ASCII letter and XML markup characters, so it survives the round trip
// only if the job is both encoded and escaped properly.
CCachedLogin Presenter()
{
    CCachedLogin presenter;
    presenter.authCode = L"AUTH-\u00e9<&>";
    presenter.userName = L"ann";
    presenter.fullName = L"Ann Example";
    presenter.email = L"ann@example.org";
    return presenter;
}

// "<counter>_<seconds>.xml" as two numbers.
bool SplitJobName(const std::string& name, long long& counter, long long& seconds)
{
    std::smatch match;
    static const std::regex pattern("^([0-9]+)_([0-9]+)\\.xml$");
    if (!std::regex_match(name, match, pattern))
        return false;
    // The pattern admits digits only, so std::stoll can fail here only on a number too large for
    // long long, and then it throws.
    counter = std::stoll(match[1]);
    seconds = std::stoll(match[2]);
    return true;
}

} // namespace

TEST(PresentationSubmission, QueuesAnOwnerOnlyJobWithThePresenter)
{
    const fs::path folder = MakeQueueFolder();
    const CPresentation presentation = MakePresentation(4);
    // Taken before the write, so the seconds in the job's name can be equal or later but not
    // earlier.
    const time_t before = Win32::NowAsTimeT();
    ASSERT_EQ(WritePresentationJob(presentation, Presenter()), 0);

    const auto names = FilesIn(folder);
    // A leftover under the temporary name would be a second entry, since FilesIn lists every name
    // and not only .xml.
    ASSERT_EQ(names.size(), 1u) << "no temporary file may stay";
    long long counter = 0;
    long long seconds = 0;
    ASSERT_TRUE(SplitJobName(names[0], counter, seconds)) << names[0];
    EXPECT_GE(seconds, static_cast<long long>(before));

    struct stat info {};
    ASSERT_EQ(::stat((folder / names[0]).c_str(), &info), 0);
    // The mask drops the file type bits. 0600 is read and write for the owner and nothing for
    // group and others, as the job carries the authCode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CUploadJob job;
    ASSERT_TRUE(job.LoadFromFile((folder / names[0]).string()));
    // The job's strings are UTF-8 while the login's are wide, so the expected value is converted
    // first.
    EXPECT_EQ(job.authCode, Win32::ToUtf8(Presenter().authCode));
    EXPECT_EQ(job.userName, "ann");
    EXPECT_EQ(job.userEmail, "ann@example.org");
    EXPECT_EQ(job.presenterName, "Ann Example");
    EXPECT_EQ(job.version, "3.0");
    EXPECT_EQ(job.presentationId, -1);
    ASSERT_EQ(job.files.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(job.files[i].path, presentation.files[i].path);
    // Matches dates such as "Mon Mar 04 10:00:05 2024": the day of the month has two digits and
    // the time takes eight characters.
    EXPECT_TRUE(std::regex_match(job.date, std::regex("^[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4}$")))
        << job.date;
}

TEST(PresentationSubmission, NamesCountUpWithinASecondAndNeverReplaceAJob)
{
    const fs::path folder = MakeQueueFolder();
    const CPresentation presentation = MakePresentation(1);
    // Retried when the second changes in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Empties the queue, so that FilesIn(folder)[0] below is the job of this attempt and not
        // one from an earlier round.
        for (const auto& entry : fs::directory_iterator(folder))
            fs::remove(entry.path());
        ASSERT_EQ(WritePresentationJob(presentation, Presenter()), 0);
        long long first = 0;
        long long seconds = 0;
        ASSERT_TRUE(SplitJobName(FilesIn(folder)[0], first, seconds));
        // The next name is taken by a job of the uploader's own.
        const fs::path taken = folder / (std::to_string(first + 1) + "_" + std::to_string(seconds) + ".xml");
        // With a first job "7_100.xml" this occupies "8_100.xml", so a second job within the same
        // second has to end up as "9_100.xml".
        WriteFile(taken, "the uploader's job");
        ASSERT_EQ(WritePresentationJob(presentation, Presenter()), 0);
        const auto names = FilesIn(folder);
        // The first job, the occupied name and the second job. Two files would mean that one had
        // been overwritten.
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(Vorlane::Testing::ReadFile(taken), "the uploader's job");
        const fs::path next = folder / (std::to_string(first + 2) + "_" + std::to_string(seconds) + ".xml");
        // Another round is allowed only when the clock has moved on and the expected name is
        // absent. If the second is still the same, a missing name is a real failure and is
        // reported below.
        if (Win32::NowAsTimeT() != seconds && !fs::exists(next))
            continue;
        EXPECT_TRUE(fs::exists(next));
        return;
    }
    FAIL() << "the clock moved on during every attempt";
}

TEST(PresentationSubmission, RefusesMissingFilesWithoutABox)
{
    const fs::path folder = MakeQueueFolder();
    // No box is expected from the responder, and the last check proves that none was shown.
    Ui::Test::MessageBoxResponder responder;
    CPresentation none;
    CPresentation oneMissing = MakePresentation(4);
    // The third of four files is gone from disk but still listed, so finding the first two must
    // not be enough to queue the job.
    fs::remove(oneMissing.files[2].path);
    for (const CPresentation* presentation : {&none, &oneMissing})
        EXPECT_EQ(WritePresentationJob(*presentation, Presenter()), -1);
    EXPECT_TRUE(FilesIn(folder).empty());
    EXPECT_TRUE(responder.Calls().empty());
}

TEST(PresentationSubmission, WithoutAQueueFolderShowsTheErrorBox)
{
    const CPresentation presentation = MakePresentation(2);
    // A root whose folders do not fit in MAX_PATH has no common data folder.
    const fs::path longRoot = CurrentRoot() / std::string(200, 'r') / std::string(100, 's');
    // Each part stays below the usual limit of 255 characters for one name, so the folders can be
    // made, while the two together exceed the 260 of MAX_PATH.
    fs::create_directories(longRoot);
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string previous = std::getenv("VORLANE_ROOT");
    ::setenv("VORLANE_ROOT", longRoot.c_str(), 1);
    // Proves the set-up: without an empty path here the error box below would not be tested.
    ASSERT_TRUE(GetQueuedPresentationsFolder().IsEmpty());

    Ui::Test::MessageBoxResponder responder;
    responder.Expect(IDOK, L"Unable to find the uploader's queue directory.");
    EXPECT_EQ(WritePresentationJob(presentation, Presenter()), -1);
    ::setenv("VORLANE_ROOT", previous.c_str(), 1);

    const auto calls = responder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, L"Upload Error");
    EXPECT_EQ(calls[0].owner, nullptr);
    EXPECT_EQ(calls[0].type, MB_OK);
}

TEST(PresentationSubmission, AJobThatCannotBeWrittenFailsAndLeavesNothing)
{
    const CPresentation presentation = MakePresentation(2);
    const fs::path folder = QueueFolder();
    LogCapture log;
    // No queue folder at all: the recorder does not make it.
    EXPECT_EQ(WritePresentationJob(presentation, Presenter()), -1);
    EXPECT_FALSE(fs::exists(folder));

    // A folder nobody may write to (root writes anywhere, so a file stands in).
    if (::geteuid() == 0) {
        WriteFile(folder, "not a folder");
    } else {
        fs::create_directories(folder);
        // Read and execute let the folder be listed but no entry be created in it, so the write
        // itself fails.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_EQ(WritePresentationJob(presentation, Presenter()), -1);
    if (fs::is_directory(folder)) {
        EXPECT_TRUE(FilesIn(folder).empty());
        fs::permissions(folder, fs::perms::owner_all);
    } else {
        EXPECT_EQ(Vorlane::Testing::ReadFile(folder), "not a folder");
    }
    EXPECT_TRUE(log.Contains("ERROR SubmitPresentation(): the job file could not be written")) << log.Text();
    // Covers both failed calls, as the capture began before the first. "AUTH-" is the plain ASCII
    // start of the presenter's code, so it would be found whatever the encoding of the rest.
    EXPECT_FALSE(log.Contains("AUTH-")) << "the authCode is never logged";
}

TEST(PresentationSubmission, AReaderListingTheQueueNeverSeesAPartialJob)
{
    const fs::path folder = MakeQueueFolder();
    const fs::path stopFlag = CurrentRoot() / "stop-reader";
    CPresentation presentation = MakePresentation(1);
    // A job of more than 256 KB takes long enough to write that a reader could catch it half done
    // if it appeared under its final name too early.
    presentation.description = CString(L'd', 256 * 1024);

    const pid_t reader = Vorlane::Testing::StartChild([&] {
        for (bool last = false; !last;) {
            // The flag is read before the listing, so one full pass still follows once it is seen.
            // Jobs queued just before the flag was set are therefore checked too.
            last = fs::exists(stopFlag);
            for (const auto& entry : fs::directory_iterator(folder)) {
                // Names without the .xml extension are passed over, as a job still being written
                // may have one.
                if (entry.path().extension() != ".xml")
                    continue;
                XmlParsing::CXmlParser parser;
                // A job that does not parse ends the child with 1, which WaitChild reports to the
                // parent.
                if (!parser.LoadFileUtf8(entry.path().string()) || !parser.GetRootElement())
                    return 1;
                fs::remove(entry.path());
            }
        }
        return 0;
    });
    int written = 0;
    // The comparison binds tighter than +=, so each successful write adds 1 and each failure 0.
    for (int i = 0; i < 200; ++i)
        written += WritePresentationJob(presentation, Presenter()) == 0;
    // Set only after the last write; set earlier, it could make the reader leave with jobs still
    // to come.
    WriteFile(stopFlag, "");
    EXPECT_EQ(written, 200);
    EXPECT_EQ(Vorlane::Testing::WaitChild(reader), 0);
}

TEST(PresentationSubmission, TheDateIsEnglishWhateverTheLocale)
{
    const char* previousTz = std::getenv("TZ");
    // The value is copied before setenv can overwrite it. The pointer is used later only to tell
    // whether TZ was set at all.
    const std::string savedTz = previousTz ? previousTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const time_t mondayInMarch = 1709546405; // 2024-03-04 10:00:05 UTC
    EXPECT_EQ(FormatJobDate(mondayInMarch), "Mon Mar 04 10:00:05 2024");

    bool tried = false;
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "es_ES.UTF-8"}) {
        // A null result means that the locale is not installed, and the current one then stays in
        // force.
        if (!std::setlocale(LC_ALL, name))
            continue;
        tried = true;
        EXPECT_EQ(FormatJobDate(mondayInMarch), "Mon Mar 04 10:00:05 2024") << name;
        // Goes back to the C locale after each try, so that neither the next name nor a later test
        // inherits it.
        std::setlocale(LC_ALL, "C");
    }
    // An unset TZ and an empty one mean different zones, so a variable that was not there is
    // removed rather than set to "".
    if (previousTz)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // Reported only after TZ is restored, because GTEST_SKIP returns from the test at once.
    if (!tried)
        GTEST_SKIP() << "no non-English locale is installed; the date was checked in the C locale only";
}
