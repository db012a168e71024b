#include "foundation/util/usage_data.h"
#include "foundation/util/usage_data_tallytics.h"

#include "platform/outside/tallybird/tallybird.h"
#include "platform/win32/debug_output.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Names = std::vector<std::string>;

int Count(const Names& names, const std::string& name)
{
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// The call record and scripted results are shared by the whole process, so they are cleared on
// both sides of each test. Objects local to a test body are already gone when TearDown() runs.
class UsageDataTest : public ::testing::Test {
protected:
    void SetUp() override { Tallybird::Reset(); }
    void TearDown() override { Tallybird::Reset(); }
};

TEST_F(UsageDataTest, StartSequenceReachesTheLibraryInOrder)
{
    {
        OvantaUsageData holder;
        // Declared after the holder and so released before it, which leaves the final reference,
        // and thus the destruction, to the holder.
        std::shared_ptr<IOvantaUsageData> usage = holder.GetImpl();
        EXPECT_TRUE(usage->CreateConfig(L"https://analytics.example/", L"VorlaneRecorder", L"5.1.2", L"3456"));
        EXPECT_TRUE(usage->SetFilePath(L"/data/usage"));
        EXPECT_TRUE(usage->SetProductEdition(L"Campus"));
        EXPECT_TRUE(usage->SetProductLanguage(L"deu"));
        EXPECT_TRUE(usage->Start());
        EXPECT_TRUE(usage->EventTrack(L"Recording", L"Started"));
        // Goes through the holder's shortcut, yet must reach the same instance 1 as the calls
        // around it.
        EXPECT_TRUE(holder.EventTrackNum(L"Recording", L"Length", 61.5));
        EXPECT_TRUE(usage->EventTrackTxt(L"Camera", L"Used", L"USB Camera"));
        EXPECT_TRUE(usage->Stop());
    }
    std::vector<std::string> lines;
    for (const Tallybird::Call& call : Tallybird::Calls())
        lines.push_back(call.Line());
    EXPECT_EQ(lines, (Names{
                         "tbCreateInstance() -> 1",
                         "tbCreateConfig(1, \"https://analytics.example/\", \"VorlaneRecorder\", \"5.1.2\", \"3456\", 0) -> 1",
                         "tbSetFilePath(1, \"/data/usage\") -> 1",
                         "tbSetProductEdition(1, \"Campus\") -> 1",
                         "tbSetProductLanguage(1, \"deu\") -> 1",
                         "tbStart(1, 0) -> 1",
                         "tbEventTrack(1, \"Recording\", \"Started\", 0, 0) -> 1",
                         "tbEventTrackNum(1, \"Recording\", \"Length\", 61.5, 0, 0) -> 1",
                         "tbEventTrackTxt(1, \"Camera\", \"Used\", \"USB Camera\", 0, 0) -> 1",
                         "tbStop(1, 0) -> 1",
                         // Destruction stops again and destroys.
                         "tbStop(1, 0) -> 1",
                         "tbDestroyInstance(1) -> 1",
                     }));
}

TEST_F(UsageDataTest, DeclinedMakesNoCallsAndSwitchingOnMakesANewInstance)
{
    OvantaUsageData holder;
    holder.SetEnabled(false);
    // Taken after switching off, so it already includes the stop and destroy of the first
    // instance; from here the count must not move.
    std::size_t before = Tallybird::Calls().size();
    std::shared_ptr<IOvantaUsageData> usage = holder.GetImpl();
    EXPECT_TRUE(usage->CreateConfig(L"u", L"p", L"1.0.0", L"1"));
    EXPECT_TRUE(usage->SetFilePath(L"/x"));
    EXPECT_TRUE(usage->SetProductEdition(L"e"));
    EXPECT_TRUE(usage->SetProductLanguage(L"enu"));
    EXPECT_TRUE(usage->Start());
    EXPECT_TRUE(usage->EventTrack(L"a", L"b"));
    EXPECT_TRUE(usage->EventTrackNum(L"a", L"b", 1));
    EXPECT_TRUE(usage->EventTrackTxt(L"a", L"b", L"c"));
    EXPECT_TRUE(usage->Stop());
    EXPECT_EQ(Tallybird::Calls().size(), before);
    EXPECT_EQ(Tallybird::LiveInstances(), 0) << "switching off destroyed the analytics instance";

    holder.SetEnabled(true);
    EXPECT_EQ(Tallybird::CallNames().back(), "tbCreateInstance");
    EXPECT_EQ(Tallybird::LiveInstances(), 1);
    // The new instance is created before the old one is released, so two exist for a moment and
    // one remains afterwards.
    holder.SetEnabled(true);
    EXPECT_EQ(Tallybird::LiveInstances(), 1) << "the same choice twice still replaces the instance";
    // One from the holder's constructor and one from each of the two SetEnabled(true) calls.
    EXPECT_EQ(Count(Tallybird::CallNames(), "tbCreateInstance"), 3);
}

TEST_F(UsageDataTest, FailedStartGivesTheErrorLineAnErrorLogAndFalse)
{
    std::string logPath = (Vorlane::Testing::CurrentRoot() / "usage.log").string();
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("OvantaTallyticsUsageDataSender");
    LOG4CXX_DECODE_CHAR(logFile, logPath);
    // The pattern has no line end of its own; the one expected in the file comes from the message.
    // The final false starts the file afresh instead of appending.
    auto appender = std::make_shared<log4cxx::FileAppender>(
        std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%p|%c|%m")), logFile, false);
    logger->addAppender(appender);

    OvantaTallyticsUsageData usage;
    ASSERT_TRUE(usage.CreateConfig(L"u", L"p", L"1.0.0", L"1"));
    // The code 0 has no name, so the error line must show the plain number.
    Tallybird::ScriptResults("tbStart", {0});
    Win32::DebugOutputCapture debug;
    EXPECT_FALSE(usage.Start());
    // The logger outlives this test, so the appender has to come off. Closing it completes the
    // file before it is read, and errors from the later destruction of usage cannot get in.
    logger->removeAppender(appender);
    appender->close();

    EXPECT_EQ(debug.Messages(), std::vector<std::wstring>{L"[ERROR] Function tbStart returned error code 0\n"});
    EXPECT_EQ(Vorlane::Testing::ReadFile(logPath),
              "ERROR|OvantaTallyticsUsageDataSender|LogErrorMessage(): [ERROR] Function tbStart returned error code 0\n");
}

TEST_F(UsageDataTest, ErrorTextNamesEachLibraryCode)
{
    // The last row covers codes without a name: -8 lies in a gap between named ones, and the
    // smallest int is written as a subtraction because 2147483648 does not fit an int.
    struct Case {
        int code;
        const wchar_t* text;
    } cases[] = {
        {-1, L"TB_FUNCTION_NOT_AVAIL"}, {-2, L"TB_CONN_ERROR"},        {-3, L"TB_AUTH_FAILURE"},
        {-4, L"TB_SERVER_ERROR"},       {-5, L"TB_CONFIG_NOT_CREATED"}, {-6, L"TB_CONFIG_ALREADY_CREATED"},
        {-7, L"TB_NOT_STARTED"},        {-9, L"TB_INVALID_PARAMETER"},  {-99, L"TB_INTERNAL_ERROR"},
        {-8, L"-8"},                    {2, L"2"},                      {-2147483647 - 1, L"-2147483648"},
    };
    // A plain wrapper, so its own LogErrorMessage() runs and the text goes to the debugger only.
    TallyticsWrapper wrapper;
    Win32::DebugOutputCapture debug;
    EXPECT_TRUE(wrapper.CheckResult(L"tbEventTrack", 1));
    EXPECT_TRUE(debug.Messages().empty());
    for (const Case& c : cases) {
        debug.Clear();
        EXPECT_FALSE(wrapper.CheckResult(L"tbEventTrack", c.code));
        EXPECT_EQ(debug.Text(), std::wstring(L"[ERROR] Function tbEventTrack returned error code ") + c.text + L"\n");
    }
}

TEST_F(UsageDataTest, MissingInstanceIsReportedOnceAndEveryOperationFailsSilently)
{
    Tallybird::ScriptResults("tbCreateInstance", {0});
    Win32::DebugOutputCapture debug;
    {
        // Lives in an inner block so that its destructor, too, runs while output is captured; with
        // no instance it must neither report anything nor call tbStop or tbDestroyInstance.
        OvantaTallyticsUsageData usage;
        EXPECT_EQ(debug.Text(), L"[ERROR] Unrecoverable error occured during tbCreateInstance");
        debug.Clear();
        EXPECT_FALSE(usage.CreateConfig(L"u", L"p", L"1.0.0", L"1"));
        EXPECT_FALSE(usage.SetFilePath(L"/x"));
        EXPECT_FALSE(usage.Start());
        EXPECT_FALSE(usage.EventTrack(L"a", L"b"));
        EXPECT_FALSE(usage.EventTrackNum(L"a", L"b", 2));
        EXPECT_FALSE(usage.EventTrackTxt(L"a", L"b", L"c"));
        EXPECT_FALSE(usage.Stop());
    }
    EXPECT_TRUE(debug.Messages().empty());
    EXPECT_EQ(Tallybird::CallNames(), Names{"tbCreateInstance"});
}

TEST_F(UsageDataTest, DestroyingTheHolderStopsAndDestroysTheInstanceOnce)
{
    {
        OvantaUsageData holder;
        std::shared_ptr<IOvantaUsageData> usage = holder.GetImpl();
        ASSERT_TRUE(usage->CreateConfig(L"u", L"p", L"1.0.0", L"1"));
        ASSERT_TRUE(usage->Start());
    }
    Names names = Tallybird::CallNames();
    // One stop, from the destruction alone, because this test never calls Stop() itself.
    EXPECT_EQ(Count(names, "tbStop"), 1);
    EXPECT_EQ(Count(names, "tbDestroyInstance"), 1);
    EXPECT_EQ(Tallybird::Calls().back().Line(), "tbDestroyInstance(1) -> 1");
    EXPECT_EQ(Tallybird::LiveInstances(), 0);
}

TEST_F(UsageDataTest, SetEnabledWhileOtherThreadsTrackEvents)
{
    OvantaUsageData holder;
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            while (!done.load()) {
                // Holds the implementation until the end of the iteration, so a replaced one may
                // be destroyed here, in the caller's thread, instead of inside SetEnabled().
                std::shared_ptr<IOvantaUsageData> usage = holder.GetImpl();
                usage->EventTrack(L"Race", L"Event");
                holder.EventTrackNum(L"Race", L"Value", 1.0);
            }
        });
    // Multiples of 3 switch off: 67 of the values 0 to 199. The other 133 each create an instance,
    // and the constructor made one before them.
    for (int i = 0; i < 200; ++i)
        holder.SetEnabled(i % 3 != 0);
    done = true;
    for (std::thread& caller : callers)
        caller.join();
    // The loop ended with i = 199, which switches on, so one instance is still live. With the
    // callers joined, nobody else holds it and this call destroys it.
    holder.SetEnabled(false);

    Names names = Tallybird::CallNames();
    int created = Count(names, "tbCreateInstance");
    EXPECT_EQ(created, 1 + 133);
    EXPECT_EQ(Count(names, "tbDestroyInstance"), created);
    // No thread calls Stop(), so each stop belongs to one destruction.
    EXPECT_EQ(Count(names, "tbStop"), created);
    EXPECT_EQ(Tallybird::LiveInstances(), 0);
    for (const Tallybird::Call& call : Tallybird::Calls())
        if (call.function == "tbDestroyInstance") {
            EXPECT_EQ(call.result, 1) << call.Line();
        }
}

} // namespace
