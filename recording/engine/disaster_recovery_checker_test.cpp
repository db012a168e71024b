// The recovery list: what a file of any shape reads as, what a save writes,
// what the deletions touch, and two users at once.

#include "recording/engine/disaster_recovery_checker.h"

#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/util/file_utils.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Set = CDisasterRecoveryChecker::CTempRecordingSet;

// Write and Text touch the raw bytes of "Recovery.xml", while Open goes through the checker, so a
// test can compare what is on disk with what the checker makes of it. The object Open returns
// keeps the process-wide lock until it is destroyed; a second Open on the same thread still gets
// through because the mutex is recursive, but one on another thread waits.
class RecoveryList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist before Write, since an output stream creates a file but no
        // directories.
        m_folder = Vorlane::Testing::CurrentRoot() / "files";
        fs::create_directories(m_folder);
        m_temp = Win32::ToUtf8(QVXUtl::GetTempFolder());
    }
    // Each call hands over a fresh parser and file helper, because the checker takes ownership of
    // both raw pointers.
    std::unique_ptr<CDisasterRecoveryChecker> Open()
    {
        return std::make_unique<CDisasterRecoveryChecker>(new XmlParsing::CXmlParser, new COvantaFileUtl,
                                                          Win32::FromUtf8(m_folder.string()));
    }
    // Binary mode and the string's own length keep every byte, a NUL included. The unnamed stream
    // is closed at the end of the statement, so the file is complete before the next Open.
    void Write(const std::string& text) { std::ofstream(m_folder / "Recovery.xml", std::ios::binary) << text; }
    // A missing file reads as an empty string.
    std::string Text()
    {
        std::ifstream in(m_folder / "Recovery.xml", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static CString W(const std::string& text) { return Win32::FromUtf8(text); }

    fs::path m_folder, m_temp;
};

// The inner lists put the table of contents before the camera file, the reverse of the
// CTempRecordingSet constructor.
struct LoadCase {
    const char* name;
    std::string text;
    std::vector<std::vector<std::string>> sets;   // temp, screen, toc, camera, system audio
    std::string user;
};

TEST_F(RecoveryList, ReadsTheSetsOfAnyFileOrNone)
{
    const std::string deep = std::string(300 * 3, ' ');
    std::string nested;
    for (int i = 0; i < 300; ++i)
        nested += "<a>";
    // A file that can't be read whole yields nothing at all: "cut" and "malformed" both hold the
    // user name ada, yet expect an empty one. A set survives when a screen file or a table of
    // contents element brings a value, as in "empty values", but not on a camera or system sound
    // file alone. The non-XML text gives its length, 3 bytes plus the 7 letters of "garbage",
    // because a plain literal would end at its leading NUL and leave the case without a file.
    const LoadCase cases[] = {
        {"no file", "", {}, ""},
        {"a set", "<Recovery><UserName>ada</UserName><Recordings><Recording><ScreenRecordingFile>/r/a.avi"
                  "</ScreenRecordingFile><TableOfContentsFile>/r/a_ppt.xml</TableOfContentsFile>"
                  "<CameraRecordingFile>/r/a_cam.wmv</CameraRecordingFile><TempRecordingDirectory>/t/Ovanta_1/"
                  "</TempRecordingDirectory><SystemAudioFile>/r/a_sysaudio.wav</SystemAudioFile></Recording>"
                  "</Recordings></Recovery>",
         {{"/t/Ovanta_1/", "/r/a.avi", "/r/a_ppt.xml", "/r/a_cam.wmv", "/r/a_sysaudio.wav"}}, "ada"},
        {"any order, other and repeated elements, any name of the set's element",
         "<Recovery><Recordings><Take><Other>x</Other><SystemAudioFile>/s</SystemAudioFile>"
         "<ScreenRecordingFile>/first</ScreenRecordingFile><ScreenRecordingFile>/second</ScreenRecordingFile>"
         "</Take>text<!-- note --></Recordings><UserName>bo</UserName></Recovery>",
         {{"", "/second", "", "", "/s"}}, "bo"},
        {"a camera file alone is dropped", "<Recovery><Recordings><Recording><CameraRecordingFile>/c"
                                           "</CameraRecordingFile></Recording></Recordings></Recovery>",
         {}, ""},
        {"a system sound file alone is dropped", "<Recovery><Recordings><Recording><SystemAudioFile>/c"
                                                 "</SystemAudioFile></Recording></Recordings></Recovery>",
         {}, ""},
        {"empty values", "<Recovery><UserName/><Recordings><Recording><ScreenRecordingFile/>"
                         "<TableOfContentsFile>/t</TableOfContentsFile></Recording></Recordings></Recovery>",
         {{"", "", "/t", "", ""}}, ""},
        {"names are case-sensitive", "<Recovery><Recordings><Recording><screenrecordingfile>/a"
                                     "</screenrecordingfile></Recording></Recordings></Recovery>",
         {}, ""},
        {"another root", "<Other><Recordings><Recording><ScreenRecordingFile>/a</ScreenRecordingFile>"
                         "</Recording></Recordings></Other>",
         {}, ""},
        {"cut", "<Recovery><UserName>ada</UserName><Recordings><Recording><ScreenRecordingFile>/a", {}, ""},
        {"malformed", "<Recovery><UserName>ada</User></Recovery>", {}, ""},
        {"not XML", std::string("\x00\xff\x01garbage", 10), {}, ""},
        {"too deep", "<Recovery><Recordings>" + nested + "</Recordings></Recovery>", {}, ""},
        {"non-ASCII", "<Recovery><UserName>Zoë</UserName><Recordings><Recording><ScreenRecordingFile>"
                      "/r/Vorlesung Ü 日本.avi</ScreenRecordingFile></Recording></Recordings></Recovery>",
         {{"", "/r/Vorlesung Ü 日本.avi", "", "", ""}}, "Zoë"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The saves at the end of the previous case leave a file behind, which would otherwise be
        // what "no file" reads.
        fs::remove(m_folder / "Recovery.xml");
        // An empty text stands for an absent file, not for one of zero length.
        if (!c.text.empty())
            Write(c.text);
        auto list = Open();
        EXPECT_EQ(Win32::ToUtf8(list->userName), c.user);
        // The loop below indexes the list by the expected count, so a wrong size has to end the
        // test here.
        ASSERT_EQ(list->sets.GetSize(), static_cast<INT_PTR>(c.sets.size()));
        for (std::size_t i = 0; i < c.sets.size(); ++i) {
            const Set& set = list->sets[static_cast<INT_PTR>(i)];
            const std::vector<std::string> got = {
                Win32::ToUtf8(set.tempRecordingDirectory), Win32::ToUtf8(set.screenRecordingFile),
                Win32::ToUtf8(set.tableOfContentsFile), Win32::ToUtf8(set.cameraRecordingFile),
                Win32::ToUtf8(set.systemAudioFile)};
            EXPECT_EQ(got, c.sets[i]);
        }
        // The first save brings the input to the checker's own form, dropping unknown elements and
        // comments, so the comparison is between two saves and not with the case's text.
        list->Save();
        const std::string first = Text();
        // The outer list is still alive and holds the lock here; this works because both objects
        // belong to one thread.
        Open()->Save();
        EXPECT_EQ(Text(), first) << "a saved list reads back as it was";
    }
}

TEST_F(RecoveryList, SavesEachValueThatIsSetInTheTablesOrder)
{
    {
        auto list = Open();
        list->Save();
    }
    // An empty user name and an empty list still get their elements, unlike an empty file name
    // within a set, which is left out below.
    EXPECT_EQ(Text(), "<Recovery>\n    <UserName />\n    <Recordings />\n</Recovery>\n");
    {
        auto list = Open();
        // The empty third argument is the camera file; the table of contents comes fourth.
        list->AddSet(Set(W("/t/Ovanta_1/"), W("/r/ä.avi"), L"", W("/r/ä_ppt.xml"), W("/r/ä_sysaudio.wav")));
        list->userName = W("Zoë");
        list->Save();
    }
    EXPECT_EQ(Text(), "<Recovery>\n    <UserName>Zoë</UserName>\n    <Recordings>\n        <Recording>\n"
                      "            <ScreenRecordingFile>/r/ä.avi</ScreenRecordingFile>\n"
                      "            <TableOfContentsFile>/r/ä_ppt.xml</TableOfContentsFile>\n"
                      "            <TempRecordingDirectory>/t/Ovanta_1/</TempRecordingDirectory>\n"
                      "            <SystemAudioFile>/r/ä_sysaudio.wav</SystemAudioFile>\n"
                      "        </Recording>\n    </Recordings>\n</Recovery>\n");
    // The element left out for the camera has to come back as an empty string, with the other
    // values still in their own fields.
    auto list = Open();
    ASSERT_EQ(list->sets.GetSize(), 1);
    EXPECT_TRUE(list->sets[0].cameraRecordingFile.IsEmpty());
    EXPECT_EQ(list->sets[0].screenRecordingFile, W("/r/ä.avi"));
}

TEST_F(RecoveryList, ACameraAloneIsGoneAfterTheNextSave)
{
    // The dropped entry stands first, so the test also shows that reading goes on to the one after
    // it.
    Write("<Recovery><Recordings><Recording><CameraRecordingFile>/c</CameraRecordingFile></Recording>"
          "<Recording><ScreenRecordingFile>/s</ScreenRecordingFile></Recording></Recordings></Recovery>");
    Open()->Save();
    // The search is case-sensitive, so "/c" and "/s" match the values and not closing tags such as
    // "</CameraRecordingFile>", which hold "/C" and "/S".
    EXPECT_EQ(Text().find("/c"), std::string::npos);
    EXPECT_NE(Text().find("/s"), std::string::npos);
}

TEST_F(RecoveryList, RemoveSetComparesWithoutCaseAndLeavesOthersInOrder)
{
    auto list = Open();
    for (const char* screen : {"/r/A.avi", "/r/B.avi", "/r/C.avi"})
        list->AddSet(Set(L"", W(screen), L"", L"", L""));
    // A name that is not in the list changes nothing.
    list->RemoveSet(W("/r/none.avi"));
    EXPECT_EQ(list->sets.GetSize(), 3);
    // The middle set goes, so the checks below would notice a gap or a swapped order among the
    // remaining two. Nothing is saved; the change stays in memory.
    list->RemoveSet(W("/R/b.AVI"));
    ASSERT_EQ(list->sets.GetSize(), 2);
    EXPECT_EQ(list->sets[0].screenRecordingFile, W("/r/A.avi"));
    EXPECT_EQ(list->sets[1].screenRecordingFile, W("/r/C.avi"));
}

// One recording's folder and files on disk.
struct OnDisk {
    fs::path temp, screen, toc, camera, sound;
    // The camera goes before the table of contents to suit the constructor, and the temporary
    // folder gets a trailing slash, the form used for "/t/Ovanta_1/" above.
    Set AsSet() const
    {
        auto w = [](const fs::path& p) { return p.empty() ? CString() : Win32::FromUtf8(p.string()); };
        return Set(w(temp) + L"/", w(screen), w(camera), w(toc), w(sound));
    }
};

// The files folder must already exist. For the name "d1" this makes the folder Ovanta_d1 and the
// files d1.avi, d1_ppt.xml, d1_cam.wmv and d1_sysaudio.wav.
OnDisk Make(const fs::path& tempFolder, const fs::path& files, const std::string& name)
{
    OnDisk d{tempFolder / ("Ovanta_" + name), files / (name + ".avi"), files / (name + "_ppt.xml"),
             files / (name + "_cam.wmv"), files / (name + "_sysaudio.wav")};
    fs::create_directories(d.temp);
    // With a file inside, the temporary folder can't be removed by a call that takes empty
    // directories alone.
    std::ofstream(d.temp / "Ovanta__screen.avi") << "s";
    for (const fs::path& p : {d.screen, d.toc, d.camera, d.sound})
        std::ofstream(p) << "f";
    return d;
}

TEST_F(RecoveryList, DeleteRecordingSetsTakesTheNamedSetsWithTheirFilesUnlessTheyAreKept)
{
    // Each round has its own folder and names, so files kept or left by one can't satisfy the
    // checks of the other.
    for (const bool keepFiles : {false, true}) {
        SCOPED_TRACE(keepFiles);
        const fs::path files = m_folder / (keepFiles ? "kept" : "deleted");
        fs::create_directories(files);
        const OnDisk one = Make(m_temp, files, keepFiles ? "k1" : "d1");
        const OnDisk two = Make(m_temp, files, keepFiles ? "k2" : "d2");
        const OnDisk three = Make(m_temp, files, keepFiles ? "k3" : "d3");
        {
            auto list = Open();
            // The first round leaves its second set in the saved list, which would make the count
            // below 2 instead of 1. RemoveAll empties just the array; RemoveAllSets would delete
            // temporary folders too.
            list->sets.RemoveAll();
            for (const OnDisk* d : {&one, &two, &three})
                list->AddSet(d->AsSet());
            list->Save();
        }
        // The test calls no Save, so the reload below also shows that the deletion wrote the list
        // itself.
        Open()->DeleteRecordingSets({Win32::FromUtf8(one.screen.string()), Win32::FromUtf8(three.screen.string())},
                                    keepFiles);
        auto list = Open();
        ASSERT_EQ(list->sets.GetSize(), 1);
        EXPECT_EQ(list->sets[0].screenRecordingFile, Win32::FromUtf8(two.screen.string()));
        for (const OnDisk* d : {&one, &three}) {
            EXPECT_FALSE(fs::exists(d->temp));
            // The temporary folder goes in both rounds, whereas the four files exist afterwards
            // exactly when keepFiles is true.
            for (const fs::path& p : {d->screen, d->toc, d->camera, d->sound})
                EXPECT_EQ(fs::exists(p), keepFiles) << p;
        }
        EXPECT_TRUE(fs::exists(two.temp));
        EXPECT_TRUE(fs::exists(two.screen));
    }
}

TEST_F(RecoveryList, DeletesOnlyTemporaryFoldersOfRecordingsAndNeverFollowsALink)
{
    const fs::path outside = m_folder / "Ovanta_outside";         // not in the temporary folder
    const fs::path named = m_temp / "Documents";                   // not a recording's name
    const fs::path target = m_folder / "target";
    const fs::path link = m_temp / "Ovanta_link";                  // a link to a folder elsewhere
    const fs::path deeper = m_temp / "sub" / "Ovanta_deeper";      // not directly in it
    const fs::path fileNamed = m_temp / "Ovanta_file";             // a file, not a folder
    const fs::path listedFolder = m_folder / "a folder.avi";       // a folder named as a file
    for (const fs::path& p : {outside, named, target, deeper, listedFolder}) {
        fs::create_directories(p);
        // The file inside shows later that a refused folder kept its contents, not merely its
        // name.
        std::ofstream(p / "keep") << "k";
    }
    fs::create_directory_symlink(target, link);
    std::ofstream(fileNamed) << "f";
    const OnDisk real = Make(m_temp, m_folder, "real");
    {
        auto list = Open();
        for (const fs::path& p : {outside, named, link, deeper, fileNamed})
            list->AddSet(Set(Win32::FromUtf8(p.string()), W("/r/x.avi"), L"", L"", L""));
        // The path passes through a properly named folder but resolves to "Documents", so a check
        // of the text for "Ovanta_" would be fooled by it.
        list->AddSet(Set(Win32::FromUtf8((m_temp / "Ovanta_real" / ".." / "Documents").string()), W("/r/y.avi"),
                         L"", L"", L""));
        // Here a directory sits where a screen file is expected; deleting listed files must leave
        // it alone.
        list->AddSet(Set(L"", Win32::FromUtf8(listedFolder.string()), L"", L"", L""));
        // The genuine recording comes last, so its removal shows that the refused entries before
        // it don't stop the run.
        list->AddSet(real.AsSet());
        list->Save();
    }
    Open()->DeleteAllRecordings();
    // Entries whose folders were refused leave the list as well.
    EXPECT_EQ(Open()->sets.GetSize(), 0);
    for (const fs::path& p : {outside, named, target, deeper, listedFolder})
        EXPECT_TRUE(fs::exists(p / "keep")) << p;
    // symlink_status looks at the link itself. The target survives, so a plain exists on the path
    // would follow a remaining link and could not tell the two apart.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link itself is removed";
    EXPECT_TRUE(fs::exists(fileNamed));
    EXPECT_FALSE(fs::exists(real.temp));
    EXPECT_FALSE(fs::exists(real.screen));
    EXPECT_FALSE(fs::exists(real.sound));
}

TEST_F(RecoveryList, TwoUsersAtOnceLoseNoSet)
{
    auto work = [&](int thread) {
        for (int i = 0; i < 100; ++i) {
            // The list lives to the end of the loop body, so the lock spans load, change and save.
            // Were it released after loading, both threads could read n sets and each write n + 1,
            // losing one.
            auto list = Open();
            list->AddSet(Set(L"", W("/r/" + std::to_string(thread) + "-" + std::to_string(i) + ".avi"), L"", L"",
                             L""));
            list->Save();
        }
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    // Two threads with 100 distinct names each make 200; a lower count means that one save
    // overwrote another.
    EXPECT_EQ(Open()->sets.GetSize(), 200);
}

} // namespace
