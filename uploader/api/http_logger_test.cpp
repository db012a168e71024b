/*
 * Runs real loggers on files under the test's root folder and reads the results back as lines. The
 * tests cover level filtering, the size at which a file rolls over, how the rolled-over name is
 * built, and writing from two threads. Lines splits a file and TextOf checks and removes the time
 * stamp, so expectations don't depend on the clock.
 */
#include "uploader/api/http_logger.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The newline that ends the last line adds no empty entry, so the vector's size is the number of
// lines written.
std::vector<std::string> Lines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(Vorlane::Testing::ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text after the time stamp.
std::string TextOf(const std::string& line)
{
    static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} - )");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // The stamp takes 22 characters: 10 for the date, a space, 8 for the time and 3 for " - ".
    return line.size() > 22 ? line.substr(22) : std::string();
}

TEST(HttpLogger, TheLevelChoosesWhichLinesAreWritten)
{
    const struct {
        int level;
        std::vector<std::string> texts;
    } cases[] = {
        {0, {"plain"}},
        {1, {"plain", "ERROR(5) error"}},
        {2, {"plain", "ERROR(5) error", "verbose"}},
        {3, {"plain", "ERROR(5) error", "verbose"}},
    };
    for (const auto& c : cases) {
        // Each level gets its own file, since loggers append and would otherwise see the lines of
        // the case before.
        const auto path = Vorlane::Testing::CurrentRoot() / ("level" + std::to_string(c.level) + ".log");
        CHttpLogger logger(c.level, path.wstring().c_str(), 10485760);
        EXPECT_EQ(logger.Log(L"plain"), 0u);
        EXPECT_EQ(logger.LogError(5, L"error"), 0u);
        EXPECT_EQ(logger.LogVerbose(L"verbose"), 0u);
        std::vector<std::string> texts;
        for (const auto& line : Lines(path))
            texts.push_back(TextOf(line));
        EXPECT_EQ(texts, c.texts) << c.level;
    }
    // Codes are written as signed numbers; texts as UTF-8.
    const auto path = Vorlane::Testing::CurrentRoot() / "signed.log";
    CHttpLogger logger(1, path.wstring().c_str(), 10485760);
    logger.LogError(0xFFFFFFFF, L"gr\u00fc\u00dfe");
    // The literal is split before "e" because a hex escape takes in every hex digit that follows,
    // and "e" is one.
    EXPECT_EQ(TextOf(Lines(path).at(0)), "ERROR(-1) gr\xC3\xBC\xC3\x9F" "e");
}

TEST(HttpLogger, AFileOverTheMaximumTakesTheLineAndRollsOver)
{
    const auto root = Vorlane::Testing::CurrentRoot();
    const auto path = root / "Portavo.log";
    const auto old = root / "Portavo.old.log";
    CHttpLogger logger(0, path.wstring().c_str(), 100);
    EXPECT_EQ(logger.GetRolledOverPath(), CString(old.wstring().c_str()));
    Vorlane::Testing::WriteFile(old, "an older roll-over\n");

    // Exactly the maximum does not roll.
    Vorlane::Testing::WriteFile(path, std::string(99, 'x') + "\n");
    // The file holds 99 characters and a newline, exactly 100 bytes. As 100 > 100 is false it
    // stays, although this line takes it past the maximum.
    logger.Log(L"at the maximum");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(Vorlane::Testing::ReadFile(old), "an older roll-over\n");

    // Now 101 bytes, so the next line triggers the roll-over.
    Vorlane::Testing::WriteFile(path, std::string(100, 'x') + "\n");
    logger.Log(L"one over");
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto lines = Lines(old);
    // Three lines also show that the older roll-over was replaced, not extended.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(100, 'x'));
    EXPECT_EQ(TextOf(lines[1]), "one over");
    // The marker is added after the stamped line in the same write and has no stamp of its own, so
    // it is compared whole.
    EXPECT_EQ(lines[2], "rolling the log");

    // The path no longer exists after the rename, so this call has to create it again.
    logger.Log(L"next");
    const auto fresh = Lines(path);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(TextOf(fresh[0]), "next");
}

TEST(HttpLogger, TheRolledOverNameGoesBeforeTheExtension)
{
    const struct {
        const wchar_t* path;
        const wchar_t* rolled;
    } cases[] = {
        {L"/var/log/Portavo.log", L"/var/log/Portavo.old.log"},
        {L"/var/log/log", L"/var/log/log.old"},
        {L"/var/log.d/log", L"/var/log.d/log.old"},
        {L"C:\\Logs\\a.b.txt", L"C:\\Logs\\a.b.old.txt"},
        {L"", L""},
    };
    // Constructing a logger only works out the name; no file is opened until something is logged.
    for (const auto& c : cases)
        EXPECT_EQ(CHttpLogger(0, c.path, 1).GetRolledOverPath(), CString(c.rolled)) << c.path;
    // 1 + 252 + 4 makes 257 characters, and ".old" brings it to 261, over the limit, so the result
    // is empty.
    EXPECT_TRUE(CHttpLogger(0, (L"/" + std::wstring(252, L'a') + L".log").c_str(), 1).GetRolledOverPath().IsEmpty());
}

TEST(HttpLogger, LinesFromSeveralThreadsAndLoggersNeverInterleave)
{
    const auto path = Vorlane::Testing::CurrentRoot() / "threads.log";
    CHttpLogger first(0, path.wstring().c_str(), 10485760);
    // Two loggers on one path show that the lock is shared between objects, not held per logger.
    CHttpLogger second(0, path.wstring().c_str(), 10485760);
    const std::wstring a(300, L'a');
    const std::wstring b(300, L'b');
    std::thread one([&] {
        for (int i = 0; i < 200; ++i)
            first.Log(a.c_str());
    });
    std::thread two([&] {
        for (int i = 0; i < 200; ++i)
            second.Log(b.c_str());
    });
    one.join();
    two.join();
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        const std::string text = TextOf(line);
        EXPECT_TRUE(text == std::string(300, 'a') || text == std::string(300, 'b'));
    }
}

} // namespace
