// The process's PulseAudio client while its server goes and comes: threads
// asking it for lists, volumes and streams when the server stops must get
// failures (never a crash or a hang), and get answers from the next server.
// Its streams against a private daemon: a playback closed while the server
// still answers it, a capture whose first sound comes late.

#include "platform/devices/pulse.h"
#include "platform/devices/pulse_client_internal.h"
#include "platform/devices/signals.h"
#include "platform/win32/sync.h"
#include "platform/win32/time.h"

#include "testing/pulse_daemon.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Vorlane::Testing::PulseDaemon;
using namespace Devices;

// One request of each kind the client makes; true when the server answered.
const std::vector<std::pair<const char*, std::function<bool()>>>& Requests()
{
    static const std::vector<std::pair<const char*, std::function<bool()>>> requests = {
        {"sink list", [] { std::vector<std::string> sinks; return Pulse::ListSinks(sinks); }},
        {"source list", [] { std::vector<Pulse::SourceInfo> sources; return Pulse::ListSourceInfo(sources); }},
        {"sink volume", [] { std::vector<double> v; return SUCCEEDED(Pulse::GetSinkVolume(PulseDaemon::kSink, v)); }},
        {"source volume set", [] { return SUCCEEDED(Pulse::SetSourceVolume(PulseDaemon::kSine, {0.5})); }},
        {"capture",
         [] {
             std::unique_ptr<Pulse::Capture> capture;
             return SUCCEEDED(Pulse::Capture::Start(PulseDaemon::kSine, {48000, 2, 16}, capture));
         }},
        {"playback",
         [] {
             std::unique_ptr<Pulse::Playback> playback;
             return SUCCEEDED(Pulse::Playback::Start(PulseDaemon::kSink, {48000, 2, 16}, playback));
         }},
    };
    return requests;
}

// Threads that each ask one kind of request over and over: while the server
// is up until it answered once, while it is down until it failed once (then
// they wait for the next phase). A request begun after the server was
// stopped that succeeds before the down phase ends is counted as wrong.
class Askers {
public:
    // perKind threads for each kind of request.
    explicit Askers(int perKind)
    {
        for (int n = 0; n < perKind; ++n)
            for (std::size_t i = 0; i < Requests().size(); ++i)
                m_threads.emplace_back([this, i] { Run(i); });
    }
    ~Askers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_end = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    // A new phase: the server is up (or down) from now on.
    void Phase(bool up)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_up = up;
            ++m_phase;
            m_done.assign(Requests().size(), false);
        }
        m_changed.notify_all();
    }
    // Ends a phase of the server down: requests still under way may reach
    // the next server, so they count for nothing, and none starts until the
    // next phase.
    void EndDownPhase()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_phase;
            m_done.assign(Requests().size(), true);
        }
        m_changed.notify_all();
    }
    // Waits until every kind has had the phase's outcome once; the kinds that have not.
    std::vector<std::string> AwaitPhase(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] {
            return std::all_of(m_done.begin(), m_done.end(), [](bool d) { return d; });
        });
        std::vector<std::string> missing;
        for (std::size_t i = 0; i < m_done.size(); ++i)
            if (!m_done[i])
                missing.push_back(Requests()[i].first);
        return missing;
    }
    std::vector<std::string> Wrong()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wrong;
    }

private:
    void Run(std::size_t kind)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Down and failed already: nothing to ask until the next phase.
            m_changed.wait(lock, [&] { return m_end || (m_phase > 0 && (m_up || !m_done[kind])); });
            if (m_end)
                return;
            const bool up = m_up;
            const std::uint64_t phase = m_phase;
            lock.unlock();
            const bool answered = Requests()[kind].second();
            lock.lock();
            if (phase != m_phase)
                continue;
            if (!up && answered)
                m_wrong.push_back(Requests()[kind].first);
            if (answered == up && !m_done[kind]) {
                m_done[kind] = true;
                m_changed.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_end = false;
    bool m_up = false;
    std::uint64_t m_phase = 0;
    std::vector<bool> m_done;
    std::vector<std::string> m_wrong;
    std::vector<std::thread> m_threads;
};

// What source and sink watches told, in order.
class Told {
public:
    std::function<void(const std::string&, bool)> Callback()
    {
        return [this](const std::string& name, bool present) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.push_back(name + (present ? " came" : " went"));
            }
            m_changed.notify_all();
        };
    }
    bool AwaitCount(std::size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_events.size() >= count; });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

TEST(PulseClient, ThreadsAskingWhileTheServerGoesGetFailuresAndTheNextServerAnswersThem)
{
    Vorlane::Testing::TempRoot root;
    std::optional<PulseDaemon> daemon;
    daemon.emplace();
    ASSERT_TRUE(daemon->Running()) << daemon->Error();
    Told sources, sinks;
    Pulse::SourceWatch sourceWatch({PulseDaemon::kSine}, sources.Callback());
    Pulse::SourceWatch sinkWatch({PulseDaemon::kSink}, sinks.Callback(), Pulse::SourceWatch::Of::Sinks);
    std::vector<std::string> expected;
    {
        Askers askers(3);
        for (int round = 0; round < 5; ++round) {
            askers.Phase(true);
            EXPECT_EQ(askers.AwaitPhase(20000), std::vector<std::string>{}) << "unanswered in round " << round;
            // Stopped while every kind of request is being made, and while
            // the watches look again at what the server's end changed.
            daemon.reset();
            askers.Phase(false);
            EXPECT_EQ(askers.AwaitPhase(20000), std::vector<std::string>{}) << "not failed in round " << round;
            expected.push_back(std::string(PulseDaemon::kSine) + " went");
            ASSERT_TRUE(sources.AwaitCount(expected.size(), 20000)) << round;
            askers.EndDownPhase();
            daemon.emplace();
            ASSERT_TRUE(daemon->Running()) << daemon->Error();
            expected.push_back(std::string(PulseDaemon::kSine) + " came");
            ASSERT_TRUE(sources.AwaitCount(expected.size(), 20000)) << round;
            ASSERT_TRUE(sinks.AwaitCount(expected.size(), 20000)) << round;
        }
        EXPECT_EQ(askers.Wrong(), std::vector<std::string>{}) << "answered by a server that had gone";
    }
    EXPECT_EQ(sources.Events(), expected);
    std::vector<std::string> sinkEvents = expected;
    for (std::string& e : sinkEvents)
        e.replace(0, std::string(PulseDaemon::kSine).size(), PulseDaemon::kSink);
    EXPECT_EQ(sinks.Events(), sinkEvents);
}

// A playback's requests to the server whose answers come after it went:
// their callbacks, handed its state, must not run on freed memory (the
// address sanitizer's tree shows it).
TEST(PulsePlayback, ClosedBeforeTheServerAnswersItsRequestsItIsNotCalledBack)
{
    Vorlane::Testing::TempRoot root;
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    const std::vector<std::pair<const char*, std::function<void(Pulse::Playback&)>>> requests = {
        {"flush", [](Pulse::Playback& p) { p.Flush(); }},
        {"timing update", [](Pulse::Playback& p) { p.Played(); }},
    };
    for (const auto& [name, ask] : requests) {
        SCOPED_TRACE(name);
        std::unique_ptr<Pulse::Playback> playback;
        ASSERT_EQ(Pulse::Playback::Start(PulseDaemon::kSink, {48000, 2, 16}, playback), S_OK);
        {
            // The loop's thread reads no answer until the playback is gone.
            Pulse::Detail::Client& client = Pulse::Detail::Client::Get();
            const Pulse::Detail::Client::Lock held(client.Loop());
            ask(*playback);
            playback.reset();
        }
        // The server answers in order: those requests' answers came before this one's.
        std::vector<std::string> sinks;
        EXPECT_TRUE(Pulse::ListSinks(sinks));
    }
}

// How far ahead (us) the daemon's null sink has rendered; -1 when pactl does not tell.
long long SinkLatency(const PulseDaemon& daemon)
{
    std::string text;
    if (daemon.Run({"pactl", "list", "sinks"}, &text) != 0)
        return -1;
    const std::size_t at = text.find("\tLatency: ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 10);
}

// A capture whose first sound comes long after its stream connected: while
// no stream asks for less, a null sink renders two seconds ahead, and its
// monitor gives nothing more until that time has passed. That sound is
// numbered by the time it came, not as if the source had given sound since
// the stream connected.
TEST(PulseCapture, NumbersASoundThatComesLateByTheTimeItCame)
{
    Vorlane::Testing::TempRoot root;
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    const std::string monitor = std::string(PulseDaemon::kSink) + ".monitor";
    const PcmFormat format{48000, 2, 16};
    std::unique_ptr<SignalSource> clock;
    ASSERT_EQ(SignalSource::Create(Signal{}, "clock", format, {}, clock), S_OK);
    const auto firstSound = [](const Pulse::Capture& capture) {
        const std::int64_t before = capture.End();
        for (int i = 0; i < 1000 && capture.End() == before; ++i)
            Sleep(5);
        return capture.End() != before;
    };
    std::unique_ptr<Pulse::Capture> capture;
    // A first recording has the sink render in short blocks; once it went,
    // the sink renders two seconds ahead again. The next starts once it has
    // rendered at least 1.5 s ahead.
    ASSERT_EQ(Pulse::Capture::Start(monitor, format, capture), S_OK);
    ASSERT_TRUE(firstSound(*capture));
    capture.reset();
    bool ahead = false;
    for (int i = 0; i < 500 && !ahead; ++i)
        ahead = SinkLatency(daemon) >= 1500000;
    ASSERT_TRUE(ahead) << "the sink does not render ahead";
    ASSERT_EQ(Pulse::Capture::Start(monitor, format, capture), S_OK);
    ASSERT_TRUE(firstSound(*capture)) << "no sound in 5 s";
    // How far what was captured lags the clock: the least of it over half a
    // second, as this thread and the loop's may each be held up a while.
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    for (const std::int64_t end = Win32::MediaClockNow() + 5000000; Win32::MediaClockNow() < end; Sleep(5))
        least = std::min(least, clock->SampleAt(Win32::MediaClockNow()) - capture->End());
    EXPECT_LT(least, format.rate / 10) << "frames behind the clock";
}

} // namespace
