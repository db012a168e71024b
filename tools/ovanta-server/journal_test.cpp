/*
 * Checks that a waiting thread sees an entry added by another one, and that an entry built by hand
 * turns into the expected JSON text on a single line.
 */
#include "tools/ovanta-server/journal.h"

#include <gtest/gtest.h>

#include <thread>

namespace Vorlane::OvantaServer {
namespace {

TEST(Journal, WaitUntilWakesWhenTheEntryArrives)
{
    Journal journal;
    std::thread writer([&] {
        JournalEntry entry;
        entry.method = "Ovanta.Info.Alive";
        journal.Add(entry);
    });
    // The writer may run before or after the wait begins, since the predicate looks at the entries
    // themselves. The five seconds only bound a failing run.
    EXPECT_TRUE(journal.WaitUntil([](const std::vector<JournalEntry>& entries) {
        return !entries.empty() && entries.back().method == "Ovanta.Info.Alive";
    }, std::chrono::seconds(5)));
    writer.join();
    EXPECT_EQ(journal.Snapshot().at(0).sequence, 1u);
    // One entry was added, so a wait for two has to run out.
    EXPECT_FALSE(journal.WaitForCount(2, std::chrono::milliseconds(20)));
}

TEST(Journal, JsonLinesEscapeEveryByte)
{
    JournalEntry entry;
    entry.target = std::string("/rest?a=\"\\\x01\xC3\xA9\xFF", 14);
    entry.headers = {{"User-Agent", "HttpClient"}};
    entry.parameters = {{"fileData", "", "", true, 3, "abc"}, {"a", "%20", " ", false, 3, ""}};
    entry.verdicts = {{"signature", "does not match", 91}};
    const std::string line = ToJsonLine(entry);
    EXPECT_NE(line.find("\"target\":\"/rest?a=\\\"\\\\\\u0001\xC3\xA9\\u00ff\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"headers\":[[\"User-Agent\",\"HttpClient\"]]"), std::string::npos) << line;
    EXPECT_NE(line.find("{\"name\":\"fileData\",\"size\":3,\"sha256\":\"abc\",\"binary\":true}"), std::string::npos) << line;
    EXPECT_NE(line.find("{\"name\":\"a\",\"raw\":\"%20\",\"decoded\":\" \",\"binary\":false}"), std::string::npos) << line;
    EXPECT_NE(line.find("\"verdicts\":[{\"check\":\"signature\",\"detail\":\"does not match\",\"code\":91}],\"violated\":true"),
              std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

} // namespace
} // namespace Vorlane::OvantaServer
