/*
 * Tests the tb functions through their C interface and checks the outcome through Calls,
 * CallNames, LiveInstances and the log file. One test walks the usual order, one collects the
 * result codes of calls made out of order, and one puts scripted results before normal behaviour.
 * All share the process-wide state, which the fixture resets around each test.
 */
#include "platform/outside/tallybird/tallybird.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

class TallybirdTest : public ::testing::Test {
protected:
    // Instances, calls and leftover scripts outlive a test, so they are dropped before and after
    // it. The reset also makes the first instance number 1, which the expected lines rely on.
    void SetUp() override { Tallybird::Reset(); }
    void TearDown() override { Tallybird::Reset(); }
};

TEST_F(TallybirdTest, SessionInTheUsualOrderSucceedsAndIsRecorded)
{
    TB_INSTANCE instance = tbCreateInstance();
    ASSERT_NE(instance, 0);
    EXPECT_EQ(tbCreateConfig(instance, L"https://analytics.example", L"REC", L"4.2.1", L"1234", 0), TB_OK);
    EXPECT_EQ(tbSetFilePath(instance, L"/data/usage"), TB_OK);
    EXPECT_EQ(tbSetProductEdition(instance, L"Standard"), TB_OK);
    EXPECT_EQ(tbSetProductLanguage(instance, L"deu"), TB_OK);
    EXPECT_EQ(tbStart(instance, 0), TB_OK);
    EXPECT_EQ(tbEventTrack(instance, L"Recording", L"Started", 0, 0), TB_OK);
    EXPECT_EQ(tbEventTrackNum(instance, L"Recording", L"Length", 12.5, 0, 0), TB_OK);
    // The text mixes non-ASCII letters with quotes, to check both the UTF-8 conversion and the
    // escaping in the log.
    EXPECT_EQ(tbEventTrackTxt(instance, L"Camera", L"Used", L"Grüße \"cam\"", 0, 0), TB_OK);
    EXPECT_EQ(tbStop(instance, 0), TB_OK);
    EXPECT_EQ(tbDestroyInstance(instance), TB_OK);
    EXPECT_EQ(Tallybird::LiveInstances(), 0);

    EXPECT_EQ(Tallybird::CallNames(),
              (Names{"tbCreateInstance", "tbCreateConfig", "tbSetFilePath", "tbSetProductEdition",
                     "tbSetProductLanguage", "tbStart", "tbEventTrack", "tbEventTrackNum", "tbEventTrackTxt",
                     "tbStop", "tbDestroyInstance"}));
    // Index 0 is tbCreateInstance, so 1 is the configuration call and 7 the numeric event.
    std::vector<Tallybird::Call> calls = Tallybird::Calls();
    EXPECT_EQ(calls[1].Line(), "tbCreateConfig(1, \"https://analytics.example\", \"REC\", \"4.2.1\", \"1234\", 0) -> 1");
    EXPECT_EQ(calls[7].Line(), "tbEventTrackNum(1, \"Recording\", \"Length\", 12.5, 0, 0) -> 1");

    // Reset does not clear the log file, so the test searches for lines and does not compare the
    // whole content.
    std::string log = Vorlane::Testing::ReadFile(Vorlane::Testing::CurrentRoot() / "tallybird" / "calls.log");
    EXPECT_NE(log.find("tbCreateInstance() -> 1\n"), std::string::npos);
    EXPECT_NE(log.find("tbEventTrackTxt(1, \"Camera\", \"Used\", \"Grüße \\\"cam\\\"\", 0, 0) -> 1\n"),
              std::string::npos);
    EXPECT_NE(log.find("tbDestroyInstance(1) -> 1\n"), std::string::npos);
}

TEST_F(TallybirdTest, ReturnsTheLibraryCodesOutOfOrder)
{
    TB_INSTANCE instance = tbCreateInstance();
    // The calls run while the table is being filled, and a braced list is evaluated from first to
    // last. The rows are therefore one sequence: moving one changes the state that later rows
    // meet.
    struct Case {
        int result;
        int expected;
        const char* what;
    } cases[] = {
        {tbStart(instance, 0), TB_CONFIG_NOT_CREATED, "start before config"},
        {tbEventTrack(instance, L"a", L"b", 0, 0), TB_CONFIG_NOT_CREATED, "event before config"},
        {tbSetFilePath(instance, L"/x"), TB_CONFIG_NOT_CREATED, "path before config"},
        {tbCreateConfig(instance, L"u", L"p", L"1.0.0", L"1", 0), TB_OK, "config"},
        {tbCreateConfig(instance, L"u", L"p", L"1.0.0", L"1", 0), TB_CONFIG_ALREADY_CREATED, "config twice"},
        {tbEventTrack(instance, L"a", L"b", 0, 0), TB_NOT_STARTED, "event before start"},
        {tbStop(instance, 0), TB_OK, "stop before start"},
        {tbSessionStart(instance, 0), TB_NOT_STARTED, "session before start"},
        {tbStart(instance, 0), TB_OK, "start"},
        {tbEventTrack(instance, nullptr, L"b", 0, 0), TB_INVALID_PARAMETER, "null category"},
        {tbEventTrackTxt(instance, L"a", L"b", nullptr, 0, 0), TB_INVALID_PARAMETER, "null text"},
        {tbEventTrack(instance + 100, L"a", L"b", 0, 0), TB_INVALID_PARAMETER, "unknown instance"},
        {tbEventTrack(0, L"a", L"b", 0, 0), TB_INVALID_PARAMETER, "zero instance"},
        {tbStop(instance, 0), TB_OK, "stop"},
        {tbDestroyInstance(instance), TB_OK, "destroy"},
        {tbDestroyInstance(instance), TB_INVALID_PARAMETER, "destroy twice"},
    };
    // All calls are done by now; the loop only compares the stored results, and the text names the
    // row that failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(TallybirdTest, ScriptedResultsComeFirstThenNormalBehaviour)
{
    // The first creation takes the 0 and makes no instance; the second takes 42 and makes a usable
    // one with that number.
    Tallybird::ScriptResults("tbCreateInstance", {0, 42});
    EXPECT_EQ(tbCreateInstance(), 0);
    EXPECT_EQ(Tallybird::LiveInstances(), 0);
    TB_INSTANCE scripted = tbCreateInstance();
    EXPECT_EQ(scripted, 42);
    EXPECT_EQ(tbCreateConfig(scripted, L"u", L"p", L"1.0.0", L"1", 0), TB_OK);

    // Both starts use up a scripted result and leave the instance unstarted, so the event after
    // them is refused. The third start finds the queue empty and really starts it.
    Tallybird::ScriptResults("tbStart", {0, TB_SERVER_ERROR});
    EXPECT_EQ(tbStart(scripted, 0), 0);
    EXPECT_EQ(tbStart(scripted, 0), TB_SERVER_ERROR);
    EXPECT_EQ(tbEventTrack(scripted, L"a", L"b", 0, 0), TB_NOT_STARTED) << "a scripted start has no effect";
    EXPECT_EQ(tbStart(scripted, 0), TB_OK);
    EXPECT_EQ(Tallybird::Calls().back().Line(), "tbStart(42, 0) -> 1");
}

} // namespace
