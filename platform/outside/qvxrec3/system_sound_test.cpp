// The recorded system sound is one unbroken stream: in real time, beside
// busy loops, and against a loopback whose clock drifts.
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/system_sound.h"

#include <cmath>
#include <sched.h>

namespace Qvxrec3Testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 22050;
constexpr std::int64_t kBuffer = 1000000;   // 100 ms in 100-ns units

std::int64_t Frames(std::int64_t active) { return Qvxrec3::LoopbackPosition(kRate, active); }

// --- the stream's placement, buffer by buffer ---------------------------------

struct Drift {
    const char* name;
    double samplesPerSecond;   // how much faster the loopback runs than the media clock
    std::int64_t base;         // media clock at active time 0
};

TEST(LoopbackStream, EachBufferFollowsTheLastAndDriftIsTakenUpOneSampleASecond)
{
    const Drift cases[] = {
        {"no drift", 0, 0},
        {"no drift, a base between samples", 0, 123456789},
        {"a loopback half a sample a second slow", -0.5, 987654321},
        {"a loopback three samples a second fast", 3, 55555},
        {"a loopback ten samples a second slow", -10, 4242},
    };
    for (const Drift& c : cases) {
        SCOPED_TRACE(c.name);
        Qvxrec3::LoopbackStream stream;
        const double speed = 1 + c.samplesPerSecond / kRate;
        std::int64_t expected = 0, lastStep = -1, done = 0;
        std::uint64_t steps = 0;
        for (int n = 1; n <= 300; ++n) {   // 30 s in buffers of 100 ms
            const std::int64_t end = n * kBuffer;
            const std::int64_t frames = Frames(end) - done;
            done += frames;
            const std::int64_t device = static_cast<std::int64_t>(std::floor(double(Frames(c.base + end)) * speed));
            const std::int64_t first = stream.Next(device, frames, end);
            if (n == 1) {
                EXPECT_EQ(first, device - frames) << "the first buffer is placed by the loopback";
            } else if (first != expected) {
                ASSERT_EQ(std::abs(first - expected), 1) << "buffer " << n << " jumps";
                EXPECT_EQ(first > expected, c.samplesPerSecond > 0) << "a fast loopback skips, a slow one repeats";
                EXPECT_TRUE(lastStep < 0 || end - lastStep >= 10 * kBuffer) << "buffer " << n << ": a second apart";
                lastStep = end;
                ++steps;
            }
            expected = first + frames;
            if (std::abs(c.samplesPerSecond) < 1) {
                EXPECT_LE(std::abs(device - expected), 2) << "buffer " << n << ": a slow drift stays taken up";
            }
        }
        EXPECT_EQ(steps, stream.Inserted() + stream.Removed());
        EXPECT_EQ(c.samplesPerSecond > 0 ? stream.Inserted() : stream.Removed(), 0u);
        if (c.samplesPerSecond == 0) {
            EXPECT_EQ(steps, 0u);
        } else if (std::abs(c.samplesPerSecond) >= 1) {
            EXPECT_GE(steps, 28u) << "a fast drift takes one sample every second";
        } else {
            EXPECT_NEAR(double(steps), 30 * std::abs(c.samplesPerSecond), 2.0);
        }
    }
}

TEST(LoopbackStream, AfterARestartTheNextBufferIsPlacedByTheLoopbackAgain)
{
    Qvxrec3::LoopbackStream stream;
    EXPECT_EQ(stream.Next(2205, 2205, kBuffer), 0);
    EXPECT_EQ(stream.Next(4410, 2205, 2 * kBuffer), 2205);
    stream.Restart();   // a pause of 10 s: the loopback went on
    EXPECT_EQ(stream.Next(4410 + 220500 + 2205, 2205, 3 * kBuffer), 4410 + 220500);
    EXPECT_EQ(stream.Inserted() + stream.Removed(), 0u);
}

// --- recordings in real time -------------------------------------------------

// Two busy loops on each of two cores, with the calling thread (and every
// thread it starts) held to those cores; the old affinity comes back at the end.
class BusyCores {
public:
    BusyCores()
    {
        cpu_set_t all;
        CPU_ZERO(&all);
        if (::sched_getaffinity(0, sizeof all, &all) != 0)
            return;
        m_old = all;
        m_restore = true;
        cpu_set_t two;
        CPU_ZERO(&two);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        ::sched_setaffinity(0, sizeof two, &two);
        for (int i = 0; i < 2 * taken; ++i)
            m_loops.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (auto& t : m_loops)
            t.join();
        if (m_restore)
            ::sched_setaffinity(0, sizeof m_old, &m_old);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    std::size_t Loops() const { return m_loops.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_loops;
    cpu_set_t m_old{};
    bool m_restore = false;
};

class RealTimeSound : public EngineTest {
protected:
    bool ManualClock() const override { return false; }

    // Records 4 s of the machine's 500 Hz system sound and checks its WAV as
    // FFmpeg decodes it: a sine's next sample follows from the two before, so
    // a skipped or repeated sample anywhere leaves a residual far above the
    // rounding's.
    void RecordsAnUnbrokenTone()
    {
        HBRSOCAPTURE h = Configure();
        ASSERT_TRUE(BrsoStartCapture(h));
        ASSERT_TRUE(recorder.WaitFor(2));
        ASSERT_TRUE(recorder.WaitForMediaLength(4000));
        ASSERT_TRUE(BrsoStopCapture(h));
        ASSERT_TRUE(recorder.WaitFor(8, 60000));
        {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            EXPECT_TRUE(recorder.errors.empty());
        }
        const DWORD lengthMs = BrsoGetMediaLength(h);
        const auto probe = ProbeFile(systemOutput);
        EXPECT_EQ(probe.at("0.codec_name"), "pcm_s16le");
        EXPECT_EQ(probe.at("0.sample_rate"), std::to_string(kRate));

        bool ok = false;
        const std::vector<std::int16_t> sound = DecodeSound(systemOutput, kRate, ok);
        ASSERT_TRUE(ok);
        const double recorded = lengthMs * double(kRate) / 1000;
        EXPECT_NEAR(double(sound.size()), recorded, kRate / 10.0) << "the recording's length within one buffer";
        ASSERT_GT(sound.size(), std::size_t{kRate});

        const double twoCos = 2 * std::cos(2 * M_PI * kSystemHz / kRate);
        std::vector<std::size_t> jumps;
        double worst = 0;
        for (std::size_t n = 2; n < sound.size(); ++n) {
            const double residual = sound[n] - twoCos * sound[n - 1] + sound[n - 2];
            worst = std::max(worst, std::abs(residual));
            if (std::abs(residual) > 16 && (jumps.empty() || n - jumps.back() > 2))
                jumps.push_back(n);   // a jump shows in two residuals: counted once
        }
        std::string where;
        for (std::size_t i = 0; i < jumps.size() && i < 12; ++i)
            where += " " + std::to_string(jumps[i] * 1000 / kRate) + " ms";
        EXPECT_TRUE(jumps.empty()) << jumps.size() << " discontinuities, at" << where;
        EXPECT_LT(worst, 4.0) << "a clean sine leaves only its rounding";
        double hz = 0, db = 0;
        Measure(sound, kRate, hz, db);
        EXPECT_NEAR(hz, kSystemHz, 1.0);
        EXPECT_NEAR(db, kSystemDb, 1.0);
    }
};

TEST_F(RealTimeSound, FourSecondsOfAToneHaveNoDiscontinuity) { RecordsAnUnbrokenTone(); }

TEST_F(RealTimeSound, FourSecondsOfAToneBesideBusyLoopsHaveNoDiscontinuity)
{
    BusyCores load;
    ASSERT_GT(load.Loops(), 0u);
    RecordsAnUnbrokenTone();
}

} // namespace
} // namespace Qvxrec3Testing
