// Samplers: the mask against the delivery kind, listener order and cookies,
// the time offset, the detail flags, and the error reports that a failing
// listener starts on a thread of their own.

#include "media/capture/samplers.h"

#include "media/mfutils/mf_utils.h"

#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One call as a listener saw it, so the time already includes the sampler's offset.
struct Delivery {
    std::string listener;
    LONGLONG time;
    DWORD kind;
    INT_PTR cookie;
    bool data; // OnMediaSampleData, else OnMediaSample
};

// Shared by the listeners of one test: the deliveries in the order they came.
struct Journal {
    std::mutex lock;
    std::vector<Delivery> deliveries;
};

// A latch that opens once and stays open, so a wait that begins after Open returns at once. The
// tests use it to meet the report thread at a known point.
class Gate {
public:
    void Open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        // Notifying under the lock means a waiter cannot return, and perhaps destroy the gate,
        // before the notification is done.
        m_changed.notify_all();
    }
    // Returns false if the gate is still closed at the limit, so a broken test fails instead of
    // hanging.
    bool WaitOpen(std::chrono::milliseconds limit)
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, limit, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Records deliveries in the shared journal and error reports in a list of its own. A failing
// result makes each delivery to it ask the sampler for an error report. The sampler holds plain
// pointers to its listeners, so a listener must be declared before the sampler and outlive its
// reports.
class Listener : public IMediaSampleListenerMF {
public:
    Listener(std::string name, Journal& journal, HRESULT result = S_OK)
        : m_name(std::move(name)), m_journal(journal), m_result(result)
    {
    }

    HRESULT OnMediaSampleData(const BYTE*, DWORD, LONGLONG time, LONGLONG, IMFMediaType*, DWORD kind,
                              INT_PTR cookie) override
    {
        Note({m_name, time, kind, cookie, true});
        return m_result;
    }
    HRESULT OnMediaSample(IMFSample* sample, IMFMediaType*, DWORD kind, INT_PTR cookie) override
    {
        // No test delivers -1, so it stands out in the journal if the time could not be read.
        LONGLONG time = -1;
        sample->GetSampleTime(&time);
        Note({m_name, time, kind, cookie, false});
        return m_result;
    }
    // Runs on the report thread, or on the caller's thread when ReportError is called directly.
    void ErrorNotification(HRESULT code, _ErrSeverityMF severity) override
    {
        {
            std::lock_guard guard(m_reportLock);
            m_reports.push_back({code, severity});
        }
        // Opened after the report is stored and its lock released: whoever waits on it finds the
        // report in Reports(), which stays callable while the report is held below.
        entered.Open();
        if (holdReports)
            release.WaitOpen(60s);
    }

    struct Report {
        HRESULT code;
        _ErrSeverityMF severity;
    };
    // Returns a copy taken under the lock, since the report thread may add to the list while a
    // test polls it.
    std::vector<Report> Reports()
    {
        std::lock_guard guard(m_reportLock);
        return m_reports;
    }

    // A plain flag that the report thread reads, so set it before the first delivery that can
    // fail.
    bool holdReports = false;
    Gate entered, release;

private:
    void Note(Delivery delivery)
    {
        std::lock_guard guard(m_journal.lock);
        m_journal.deliveries.push_back(std::move(delivery));
    }

    std::string m_name;
    Journal& m_journal;
    HRESULT m_result;
    std::mutex m_reportLock;
    std::vector<Report> m_reports;
};

// Makes a 16-byte sample that starts at the given time and lasts 10 units. The check is an EXPECT
// because an ASSERT cannot be used in a function that returns a value.
CComPtr<IMFSample> SampleAt(LONGLONG time)
{
    const BYTE bytes[16] = {};
    CComPtr<IMFSample> sample;
    EXPECT_EQ(Vorlane::MFUtils::CreateSampleFromData(false, bytes, sizeof bytes, time, time + 10, &sample, false),
              S_OK);
    return sample;
}

// Starts Media Foundation around each test, since the samples are its objects. If the start fails,
// the test body is skipped.
class SamplerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }
};

// A delivery passes when its kind shares a bit with the mask: 0x19 & 1 is 1, so it passes, while
// 0x18 & 1 is 0. Ignored deliveries still return S_OK.
TEST_F(SamplerTest, AKindOutsideTheMaskIsIgnoredAndOthersReachEveryListenerInOrder)
{
    struct Case {
        DWORD mask, kind;
        bool delivered;
    };
    const Case cases[] = {{1, 1, true}, {1, 2, false}, {2, 2, true}, {2, 1, false}, {3, 2, true}, {0x19, 1, true},
                          {0x18, 1, false}, {0, 1, false}};
    for (const Case& c : cases) {
        Journal journal;
        Listener first("first", journal), second("second", journal);
        // Cookies pair with listeners by position: 11 goes to the first and 22 to the second.
        CVideoSamplerMF sampler(nullptr, true, c.mask, {11, 22}, {&first, &second});
        const BYTE data[4] = {};
        EXPECT_EQ(sampler.OnSampleData(c.kind, data, sizeof data, 100, 10, nullptr), S_OK);
        EXPECT_EQ(sampler.OnSample(c.kind, SampleAt(200), nullptr), S_OK);
        SCOPED_TRACE("mask " + std::to_string(c.mask) + ", kind " + std::to_string(c.kind));
        if (!c.delivered) {
            EXPECT_TRUE(journal.deliveries.empty());
            continue;
        }
        // Two deliveries to two listeners make four entries. A fatal check here keeps the loop
        // below from indexing past the end.
        ASSERT_EQ(journal.deliveries.size(), 4u);
        const Delivery expected[] = {{"first", 100, c.kind, 11, true},
                                     {"second", 100, c.kind, 22, true},
                                     {"first", 200, c.kind, 11, false},
                                     {"second", 200, c.kind, 22, false}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(journal.deliveries[i].listener, expected[i].listener) << i;
            EXPECT_EQ(journal.deliveries[i].time, expected[i].time) << i;
            EXPECT_EQ(journal.deliveries[i].kind, expected[i].kind) << i;
            EXPECT_EQ(journal.deliveries[i].cookie, expected[i].cookie) << i;
            EXPECT_EQ(journal.deliveries[i].data, expected[i].data) << i;
        }
    }
}

// OnSample writes the shifted time into the sample it was given, so the caller sees the change
// too. OnSampleData only shifts the number it passes on.
TEST_F(SamplerTest, TheOffsetShiftsWhatListenersSeeAndTheCallersSampleItself)
{
    Journal journal;
    Listener listener("only", journal);
    CAudioSamplerMF sampler(nullptr, 1, {5}, {&listener});
    // Media Foundation counts time in units of 100 ns, so this is minus half a second: 12000000
    // becomes 7000000.
    sampler.m_rtTimeOffset = -5000000;
    CComPtr<IMFSample> sample = SampleAt(12000000);
    sampler.OnSample(1, sample, nullptr);
    const BYTE data[4] = {};
    sampler.OnSampleData(1, data, sizeof data, 12000000, 10, nullptr);
    ASSERT_EQ(journal.deliveries.size(), 2u);
    EXPECT_EQ(journal.deliveries[0].time, 7000000);
    EXPECT_EQ(journal.deliveries[1].time, 7000000);
    LONGLONG after = 0;
    ASSERT_EQ(sample->GetSampleTime(&after), S_OK);
    EXPECT_EQ(after, 7000000);
    LONGLONG duration = 0;
    sample->GetSampleDuration(&duration);
    EXPECT_EQ(duration, 10) << "only the time moves";
}

// A failure neither stops the loop over the listeners nor the later samples. While one report
// runs, further failures are dropped, not queued.
TEST_F(SamplerTest, AFailingFirstListenerStartsOneReportAtATimeAndTheSecondGetsEverySample)
{
    Journal journal;
    Listener failing("failing", journal, E_FAIL), healthy("healthy", journal);
    failing.holdReports = true;
    {
        CVideoSamplerMF sampler(nullptr, true, 1, {1, 2}, {&failing, &healthy});
        sampler.OnSample(1, SampleAt(0), nullptr);
        ASSERT_TRUE(failing.entered.WaitOpen(30s)) << "the first failure starts a report";
        // The report is held inside the first listener: these failures start none.
        for (LONGLONG t = 1; t <= 20; ++t)
            sampler.OnSample(1, SampleAt(t * 1000), nullptr);
        // Without this the sampler's destructor would wait until the listener's own 60-second
        // limit ran out.
        failing.release.Open();
    } // the destructor waits for the report
    std::vector<LONGLONG> healthyTimes;
    for (const Delivery& d : journal.deliveries)
        if (d.listener == "healthy")
            healthyTimes.push_back(d.time);
    // One sample before the report was held and twenty during it, at times 0 to 20000 in steps of
    // 1000.
    ASSERT_EQ(healthyTimes.size(), 21u);
    for (LONGLONG i = 0; i < 21; ++i)
        EXPECT_EQ(healthyTimes[static_cast<std::size_t>(i)], i * 1000);
    // The report goes to all listeners, the healthy one included, carrying the code the failing
    // one returned. Both lists are final here, because the destructor has joined the report
    // thread.
    ASSERT_EQ(failing.Reports().size(), 1u);
    ASSERT_EQ(healthy.Reports().size(), 1u);
    EXPECT_EQ(healthy.Reports()[0].code, E_FAIL);
    EXPECT_EQ(healthy.Reports()[0].severity, ErrSeverityErrorMF);
}

// A listener stores its report before the sampler marks itself free, so a failure in between is
// dropped. That is why each round keeps delivering until the count grows, not just once.
TEST_F(SamplerTest, AReportThatEndedMakesRoomForTheNext)
{
    Journal journal;
    Listener failing("failing", journal, E_UNEXPECTED);
    CAudioSamplerMF sampler(nullptr, 1, {1}, {&failing});
    // Each round fails until a report arrives: one that ended must not keep
    // the sampler busy.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (std::size_t round = 1; round <= 3; ++round)
        for (LONGLONG t = 0; failing.Reports().size() < round; ++t) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no report in round " << round;
            sampler.OnSample(1, SampleAt(t), nullptr);
            std::this_thread::yield();
        }
    // There may be more than three, as a report can start after the last count was read.
    EXPECT_GE(failing.Reports().size(), 3u);
}

// ReportError calls the listeners on the calling thread, so the reports can be read at once, in
// call order. It also does not use up the single slot that StartErrorReport guards.
TEST_F(SamplerTest, ReportErrorGivesTheSeverityOfItsFatalFlag)
{
    Journal journal;
    Listener a("a", journal), b("b", journal);
    CVideoSamplerMF sampler(nullptr, true, 1, {1, 2}, {&a, &b});
    sampler.ReportError(E_OUTOFMEMORY, false);
    sampler.ReportError(E_ABORT, true);
    for (Listener* l : {&a, &b}) {
        const std::vector<Listener::Report> reports = l->Reports();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].code, E_OUTOFMEMORY);
        EXPECT_EQ(reports[0].severity, ErrSeverityWarningMF);
        EXPECT_EQ(reports[1].code, E_ABORT);
        EXPECT_EQ(reports[1].severity, ErrSeverityErrorMF);
    }
}

TEST_F(SamplerTest, TheDestructorWaitsForARunningReport)
{
    Journal journal;
    Listener failing("failing", journal, E_FAIL);
    failing.holdReports = true;
    auto* sampler = new CAudioSamplerMF(nullptr, 1, {1}, {&failing});
    sampler->OnSample(1, SampleAt(0), nullptr);
    ASSERT_TRUE(failing.entered.WaitOpen(30s));
    // Deleted on another thread, because the destructor blocks while this thread still has to open
    // the gate.
    std::future<void> destroyed = std::async(std::launch::async, [sampler] { delete sampler; });
    // A timeout is the wanted result: the destructor must still be joining the held report.
    EXPECT_EQ(destroyed.wait_for(300ms), std::future_status::timeout) << "gone while its report runs";
    failing.release.Open();
    EXPECT_EQ(destroyed.wait_for(60s), std::future_status::ready);
}

// Ending the reports is final but does not stop deliveries: the listener still gets samples and
// its failures no longer start a report.
TEST_F(SamplerTest, EndingTheReportsWaitsForTheRunningOneAndNoneStartsAfter)
{
    Journal journal;
    Listener failing("failing", journal, E_FAIL);
    failing.holdReports = true;
    {
        CVideoSamplerMF sampler(nullptr, true, 1, {1}, {&failing});
        sampler.OnSample(1, SampleAt(0), nullptr);
        ASSERT_TRUE(failing.entered.WaitOpen(30s));
        // Run on another thread for the same reason as a blocking destructor: this one must stay
        // free to release the report.
        std::future<void> ended = std::async(std::launch::async, [&sampler] { sampler.EndErrorReports(); });
        EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout) << "ended while a report runs";
        failing.release.Open();
        ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
        // The owner may now let its listeners go: failures still reach
        // nobody on a report thread.
        for (LONGLONG t = 1; t <= 50; ++t)
            sampler.OnSample(1, SampleAt(t), nullptr);
    }
    EXPECT_EQ(failing.Reports().size(), 1u);
    // The first sample and the fifty after the end, all of them delivered.
    EXPECT_EQ(journal.deliveries.size(), 51u);
}

// A listener that lets go of its sampler from inside the report, as an owner
// tearing its group down on a fatal error does.
class DestroyingListener : public Listener {
public:
    using Listener::Listener;
    // The deletion runs on the report thread, which cannot join itself, so the destructor detaches
    // it. What remains of the report then uses the shared report state and a local copy of the
    // listener list, not the sampler.
    void ErrorNotification(HRESULT code, _ErrSeverityMF severity) override
    {
        Listener::ErrorNotification(code, severity);
        // The exchange takes the pointer out first, so a second report would delete nothing.
        delete sampler.exchange(nullptr);
        gone.Open(); // the last touch of the listener
    }
    std::atomic<CMediaSamplerMF*> sampler{nullptr};
    Gate gone;
};

TEST_F(SamplerTest, ASamplerDestroyedInsideItsOwnReportLetsTheReportEnd)
{
    Journal journal;
    DestroyingListener owner("owner", journal, E_FAIL);
    auto* sampler = new CAudioSamplerMF(nullptr, 1, {1}, {&owner});
    // Must be set before the report starts, since the report thread reads it.
    owner.sampler = sampler;
    // Started directly: a delivery would still be inside the sampler when it goes.
    sampler->StartErrorReport(E_FAIL, true);
    ASSERT_TRUE(owner.gone.WaitOpen(60s)) << "the destructor waited for the report it runs in";
    EXPECT_EQ(owner.sampler.load(), nullptr);
    ASSERT_EQ(owner.Reports().size(), 1u);
    EXPECT_EQ(owner.Reports()[0].code, E_FAIL);
}

// Guards the race between a failure that wants to start a report and the end flag. Both are
// handled under one lock, so a report either started before the end and is joined, or does not
// start. Twenty rounds vary the timing.
TEST_F(SamplerTest, FailuresFromSeveralThreadsWhileTheReportsEndNeverReachAnEndedSampler)
{
    // Several delivery threads fail at once while the owner ends the reports:
    // once EndErrorReports returns, no report is running or starts.
    for (int round = 0; round < 20; ++round) {
        Journal journal;
        Listener failing("failing", journal, E_FAIL);
        CVideoSamplerMF sampler(nullptr, true, 1, {1}, {&failing});
        std::atomic<bool> go{false}, stop{false};
        std::vector<std::thread> deliverers;
        for (int i = 0; i < 3; ++i)
            deliverers.emplace_back([&] {
                // Holds the threads back until all three exist, so that their failures overlap.
                while (!go)
                    std::this_thread::yield();
                for (LONGLONG t = 0; !stop; ++t)
                    sampler.OnSample(1, SampleAt(t), nullptr);
            });
        go = true;
        // Ensures that reports are really under way before they are ended.
        while (failing.Reports().empty())
            std::this_thread::yield();
        sampler.EndErrorReports();
        // The count must be final from here on, although the three threads keep failing and this
        // one adds a hundred more failures.
        const std::size_t reports = failing.Reports().size();
        for (int i = 0; i < 100; ++i)
            sampler.OnSample(1, SampleAt(i), nullptr);
        stop = true;
        // The threads use the sampler and the listener by reference, so they must finish before
        // the round's locals are destroyed.
        for (std::thread& t : deliverers)
            t.join();
        EXPECT_EQ(failing.Reports().size(), reports) << "a report started after the end, round " << round;
    }
}

// The first flag is set by bit 3 or bit 4, each of the others by its own bit. 0x11 has bits 0 and
// 4, which sets the first two flags; 0x08 has bit 3 alone and sets just the first; 0x07 stays
// below bit 3 and sets none.
TEST_F(SamplerTest, DetailFlagsReadBitsThreeToSixOfTheMask)
{
    struct Case {
        DWORD mask;
        bool flag34, flag4, flag5, flag6;
    };
    const Case cases[] = {{0x11, true, true, false, false}, {0x08, true, false, false, false},
                          {0x20, false, false, true, false}, {0x41, false, false, false, true},
                          {0x07, false, false, false, false}, {0x78, true, true, true, true}};
    for (const Case& c : cases) {
        CVideoSamplerMF sampler(nullptr, false, c.mask, {}, {});
        CMediaSamplerBase* base = &sampler;
        // Goes through the base pointer to show that the details can be reached at run time from a
        // sampler of unknown kind; for an audio sampler the same cast gives null.
        auto* details = dynamic_cast<CVideoSamplerDetails*>(base);
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->IsDetailFlag34Set(), c.flag34) << std::hex << c.mask;
        EXPECT_EQ(details->IsDetailFlag4Set(), c.flag4) << std::hex << c.mask;
        EXPECT_EQ(details->IsDetailFlag5Set(), c.flag5) << std::hex << c.mask;
        EXPECT_EQ(details->IsDetailFlag6Set(), c.flag6) << std::hex << c.mask;
        EXPECT_FALSE(details->IsMainFormat());
    }
    CAudioSamplerMF audio(nullptr, 0x11, {}, {});
    CMediaSamplerBase* base = &audio;
    EXPECT_EQ(dynamic_cast<CVideoSamplerDetails*>(base), nullptr) << "the cast tells a video sampler";
    EXPECT_TRUE(audio.m_bAudio);
}

// Gives a test a configuration whose device has a known name, set directly on the inherited
// member.
class NamedAudioConfig : public CAudioConfig {
public:
    explicit NamedAudioConfig(const wchar_t* name) { m_device.m_strFriendlyName = name; }
};

TEST_F(SamplerTest, TheDeviceIsTheConfigurationClonesOrNone)
{
    NamedAudioConfig config(L"Desk microphone");
    CAudioSamplerMF sampler(&config, 1, {}, {});
    ASSERT_NE(sampler.GetDevice(), nullptr);
    EXPECT_NE(sampler.GetDevice(), config.GetDevice()) << "the sampler keeps a copy of its own";
    EXPECT_EQ(sampler.GetDevice()->m_strFriendlyName, CString(L"Desk microphone"));
    // Resetting the original must not reach the sampler's clone, so the name is checked again
    // afterwards.
    config.Reset();
    EXPECT_EQ(sampler.GetDevice()->m_strFriendlyName, CString(L"Desk microphone"));

    // A null configuration is allowed: nothing is cloned, and both getters return null.
    CVideoSamplerMF video(nullptr, true, 1, {}, {});
    EXPECT_EQ(video.GetDevice(), nullptr);
    EXPECT_EQ(video.GetCameraConfig(), nullptr);
}

} // namespace
