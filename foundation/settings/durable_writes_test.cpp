// Saves on the writer thread: a thread that waits for its save runs other
// work meanwhile (as a window thread serves its messages), and whatever runs
// then reads the new bytes, saves after it and fails as it did.

#include "foundation/settings/profile_cache.h"
#include "foundation/settings/settings_files.h"
#include "foundation/settings/settings_test_support.h"
#include "foundation/xml/xml_parser.h"
#include "foundation/xml/xml_support.h"

#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

// Test paths are UTF-8 filesystem paths; the code under test takes wide CStrings.
CString WidePath(const fs::path& path)
{
    return Win32::FromUtf8(path.string());
}

// The seam's file: it holds every write until the seam is set again.
fs::path HoldingSeamFile()
{
    // The file must exist with its content before its name goes to the seam or to a child process,
    // so the helper writes it and then returns the path.
    const fs::path file = CurrentRoot() / "slow-saves";
    WriteFile(file, "60000");
    return file;
}

// Call this after the starting file is on disk, since writes queued from here on stay held until
// RunWhileHeldThenWait or WithWriter sets the seam again.
void HoldWrites()
{
    XmlParsing::detail::SetSlowWritesFile(HoldingSeamFile().string());
}

// What the waiting thread runs while its first save is held, as a message
// handler would; any wait after that lets the writer go on.
std::function<void()> g_whileHeld;

// Installed as the writer's wait function, and entered again when the work itself saves. The outer
// save enters first and runs the work; the work's own save enters a second time, finds no work
// left, lets the writer go and waits for its own event. Control then returns to the outer call,
// which waits for the first save.
void RunWhileHeldThenWait(HANDLE done)
{
    // The exchange empties g_whileHeld before the work runs. If it were still set during the work,
    // the nested save would start the same work again without end.
    if (auto work = std::exchange(g_whileHeld, nullptr))
        work();
    XmlParsing::detail::SetSlowWritesFile("");
    WaitForSingleObject(done, INFINITE);
}

// The writer on for one body, off again after it.
void WithWriter(const std::function<void()>& body)
{
    // The wait function is in place before the body's first save and is removed last, after the
    // seam has been set again. An ASSERT that fails inside the body returns from that lambda
    // alone, so the steps below still run.
    XmlParsing::detail::SetDurableWriteWait(&RunWhileHeldThenWait);
    body();
    // The stored work refers to local variables of the body, which are gone by now, so it must not
    // stay callable.
    g_whileHeld = nullptr;
    XmlParsing::detail::SetSlowWritesFile("");
    XmlParsing::detail::SetDurableWriteWait(nullptr);
}

// Runs the same sequence for a settings file and for an XML document: write an old state, hold a
// new save, read and save again while it is held, then look at the final state. The disk must show
// the old bytes during the hold although readers already get the new ones.
TEST(DurableWrites, WorkDuringASaveReadsItsBytesAndSavesAfterIt)
{
    // The steps run in the order of the fields, with whileHeld called from inside save.
    struct Case {
        const char* name;
        std::function<fs::path()> file;
        std::function<void()> before;        // without the writer
        std::function<void()> save;          // held by the seam
        std::function<void()> whileHeld;     // reads, then saves again
        std::function<void()> after;
    };
    // A function and not a path, so that CurrentRoot() is asked at each use and not once when the
    // table is built.
    const auto document = [] { return CurrentRoot() / "doc" / "presentation.xml"; };
    const Case cases[] = {
        {"the profile cache", [] { return SettingsTest::RecorderFiles() / "ProfileCache.xml"; },
         [] { CProfileCache().SetRememberMe(false); },
         [] { CProfileCache().SetRememberMe(true); },
         [] {
             EXPECT_TRUE(CProfileCache().GetRememberMe()) << "the save under way is what a reader sees";
             // A second change to the same file while the first is still queued. It has to build
             // on the queued bytes; built on the old disk content it would put "remember me" back
             // to false.
             EXPECT_TRUE(CProfileCache().SavePresenter(L"Ann", L"Ann Lee", L"ann@example.com", L"pw", L"code"));
         },
         [] {
             CProfileCache cache;
             EXPECT_TRUE(cache.GetRememberMe()) << "the later save kept the earlier one's change";
             CString fullName, email, hash, authCode;
             // Saved as "Ann" and asked for as "ann": the name is found regardless of case.
             EXPECT_TRUE(cache.GetPresenter(L"ann", fullName, email, hash, authCode));
             EXPECT_EQ(Win32::ToUtf8(fullName.GetString()), "Ann Lee");
         }},
        {"an XML document", document,
         [document] {
             XmlParsing::CXmlParser parser;
             ASSERT_TRUE(parser.LoadXml(L"<presentation><title>old</title></presentation>"));
             fs::create_directories(document().parent_path());
             ASSERT_TRUE(parser.SaveFile(WidePath(document())));
         },
         [document] {
             XmlParsing::CXmlParser parser;
             ASSERT_TRUE(parser.LoadXml(L"<presentation><title>new</title></presentation>"));
             EXPECT_TRUE(parser.SaveFile(WidePath(document())));
         },
         [document] {
             XmlParsing::CXmlParser parser;
             ASSERT_TRUE(parser.LoadFile(WidePath(document())));
             CString title;
             parser.GetValue(L"/presentation/title/text()", title);
             EXPECT_EQ(Win32::ToUtf8(title.GetString()), "new") << "the save under way is what a reader sees";
             std::string bytes;
             // The plain file reader must see the queued bytes too, not just the XML parser.
             EXPECT_TRUE(SettingsDetail::ReadWholeFile(WidePath(document()), bytes));
             EXPECT_NE(bytes.find("new"), std::string::npos);
             TiXmlNode* presentation = nullptr;
             parser.FindNode(L"/presentation", presentation, false);
             ASSERT_NE(presentation, nullptr);
             // Editing the tree loaded from the queued save and saving it again queues a second
             // write to the same path; "newer" must be what ends up on disk.
             parser.SetNodeText(presentation->FirstChildElement("title"), L"newer");
             EXPECT_TRUE(parser.SaveFile(WidePath(document())));
         },
         [document] {
             const std::string bytes = ReadFile(document());
             EXPECT_NE(bytes.find("<title>newer</title>"), std::string::npos) << bytes;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsTest::AsOwnStart([&] {
            c.before();
            // The disk content before the held save. It must not be empty, or the comparison
            // during the hold would prove little.
            const std::string old = ReadFile(c.file());
            ASSERT_FALSE(old.empty());
            WithWriter([&] {
                HoldWrites();
                bool held = false;
                // Set before the save, because the save's wait is what runs it. The flag shows
                // that it ran at all: a save that returned without waiting would skip the checks
                // inside.
                g_whileHeld = [&] {
                    held = true;
                    EXPECT_EQ(ReadFile(c.file()), old) << "on disk the save is still held";
                    c.whileHeld();
                };
                c.save();
                EXPECT_TRUE(held) << "the save waited for the writer";
            });
            // Once both saves have returned, no queued bytes may remain for this path, so the
            // checks that follow read what was really written.
            EXPECT_FALSE(XmlParsing::detail::PendingWrite(c.file().string()));
            c.after();
        });
    }
}

// Two paths that cannot be written, one below a folder that does not exist and one that is itself
// a folder, each tried through the settings writer and the XML parser. The caller must get false
// although the write runs on another thread, and the failed bytes must not be served to later
// readers.
TEST(DurableWrites, AFailedWriteFailsItsCallerAndLeavesNothingToRead)
{
    const fs::path folder = CurrentRoot() / "folder";
    fs::create_directories(folder);
    const fs::path missing = CurrentRoot() / "missing" / "file.xml";
    struct Case {
        const char* name;
        fs::path path;
        std::function<bool(const fs::path&)> save;
    };
    const auto settingsWrite = [](const fs::path& path) {
        return SettingsDetail::WriteWholeFile(WidePath(path), "<a/>", 0600, true);
    };
    const auto documentSave = [](const fs::path& path) {
        XmlParsing::CXmlParser parser;
        return parser.LoadXml(L"<a/>") && parser.SaveFile(WidePath(path));
    };
    const Case cases[] = {
        {"settings file in a missing folder", missing, settingsWrite},
        {"settings file over a folder", folder, settingsWrite},
        {"document in a missing folder", missing, documentSave},
        {"document over a folder", folder, documentSave},
    };
    // No write is held here and g_whileHeld is empty, so the wait function goes straight to
    // waiting for the writer.
    WithWriter([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(c.save(c.path));
            EXPECT_FALSE(XmlParsing::detail::PendingWrite(c.path.string()));
            std::string bytes;
            EXPECT_FALSE(SettingsDetail::ReadWholeFile(WidePath(c.path), bytes));
        }
    });
}

// Ends the process in the middle of its save: the save still reaches the disk.
int ExitDuringASave(const std::vector<std::string>& args)
{
    // Takes the target file and the seam file, in that order. Exit code 2 means wrong arguments, 3
    // a wait that came back, and 0 comes from the exit inside the wait.
    if (args.size() != 2)
        return 2;
    // Exit handlers run in reverse order of registration. This one is registered during the wait,
    // later than the writer's, and so runs first; otherwise the writer's handler would meet a
    // write that is still held.
    XmlParsing::detail::SetDurableWriteWait([](HANDLE) {
        // Runs before the writer's own exit handler: the seam lets it go then.
        std::atexit([] { XmlParsing::detail::SetSlowWritesFile(""); });
        std::exit(0);
    });
    XmlParsing::detail::SetSlowWritesFile(args[1]);
    SettingsDetail::WriteWholeFile(WidePath(args[0]), "saved at the end", 0600, true);
    return 3;   // the wait never returns
}
const Vorlane::Testing::ChildMainRegistration g_exitDuringASave("exit-during-a-save", ExitDuringASave);

// Uses a child process because the case needs a real process exit with a save still queued. The
// old content "before" makes it visible whether the queued bytes replaced it.
TEST(DurableWrites, AProcessThatEndsWritesWhatIsQueued)
{
    const fs::path file = CurrentRoot() / "late.txt";
    WriteFile(file, "before");
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("exit-during-a-save", {file.string(), HoldingSeamFile().string()}), 0);
    EXPECT_EQ(ReadFile(file), "saved at the end");
}

} // namespace
