/*
 * Tests a DirectShow pull source through IAsyncReader: requests are queued with Request and
 * collected with WaitForNext, or served at once by SyncRead and SyncReadAligned. Most tests take a
 * memory-backed reader and a committed allocator from ReaderFixture, whose helpers turn a byte
 * range into a timed sample and into the bytes it should hold. Sample times carry byte positions
 * multiplied by UNITS, not moments. A gated stream holds a read open so that a flush meets a known
 * state, and a push-only input shows which connections are refused. The last test runs a whole
 * graph and compares everything received.
 */
#include "platform/dshow/testing/dshow_testing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <numeric>

using namespace DShow::Testing;

namespace {

// Since 131 is odd, the low byte of i * 131 takes all 256 values before it repeats, and i >> 9
// changes the result for every 512-byte block. Byte 0 is 0 and byte 512 is 1 (67072 has a low byte
// of 0, then XOR 1), so data read from a neighbouring block does not match.
std::vector<BYTE> Pattern(size_t size)
{
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<BYTE>((i * 131) ^ (i >> 9));
    return bytes;
}

// A reader's IAsyncReader with committed buffers of the size given.
struct ReaderFixture {
    ReaderFixture(std::vector<BYTE> bytes, DWORD alignment, LONG bufferSize = 1024, LONG buffers = 4)
        : reader(std::move(bytes), alignment)
    {
        EXPECT_EQ(reader.Pin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);
        // The fields are buffer count, buffer size, alignment and prefix. Only an alignment of 1
        // is asked for, so the check below shows that the reader imposes its own alignment on the
        // allocator.
        ALLOCATOR_PROPERTIES request{buffers, bufferSize, 1, 0};
        EXPECT_EQ(async->RequestAllocator(nullptr, &request, &allocator), S_OK);
        ALLOCATOR_PROPERTIES actual{};
        allocator->GetProperties(&actual);
        EXPECT_EQ(actual.cbAlign % static_cast<LONG>(alignment), 0);
        // GetBuffer fails on an allocator that is not committed, so this has to come before the
        // first Sample call.
        EXPECT_EQ(allocator->Commit(), S_OK);
    }
    // The body runs before the members are destroyed, so both interfaces are given back while
    // reader still holds the filter.
    ~ReaderFixture()
    {
        allocator->Decommit();
        allocator->Release();
        async->Release();
    }
    // A sample asking for bytes [first, first + length).
    IMediaSample* Sample(LONGLONG first, LONGLONG length)
    {
        IMediaSample* sample = nullptr;
        // Without a no-wait flag GetBuffer blocks while all buffers are out, so a test must not
        // hold more samples than the fixture has buffers.
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        // Bytes 1024 to 2048 become the times 10,240,000,000 to 20,480,000,000, as UNITS is
        // 10,000,000.
        REFERENCE_TIME start = first * UNITS, stop = (first + length) * UNITS;
        sample->SetTime(&start, &stop);
        return sample;
    }
    // Copies the bytes out, so the result stays valid after the sample is released. The length is
    // what was really read, not the buffer size.
    std::vector<BYTE> Data(IMediaSample* sample)
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        return std::vector<BYTE>(data, data + sample->GetActualDataLength());
    }
    // Both ends are clamped to the stream: with 3172 bytes, Expected(3072, 1024) gives the last
    // 100, and a range wholly past the end gives an empty vector.
    std::vector<BYTE> Expected(size_t first, size_t length)
    {
        const std::vector<BYTE>& bytes = reader->Stream()->Bytes();
        first = std::min(first, bytes.size());
        return std::vector<BYTE>(bytes.begin() + first, bytes.begin() + std::min(bytes.size(), first + length));
    }
    Held<MemoryReader> reader;
    IAsyncReader* async = nullptr;
    IMemAllocator* allocator = nullptr;
};

TEST(AsyncReaderTest, AlignedRequestsCompleteInOrderAndTheLastIsCutAtTheEnd)
{
    // 3 × 1024 + 100 bytes: the fourth request reaches past the end.
    ReaderFixture f(Pattern(3 * 1024 + 100), 512);
    LONGLONG total = 0, available = 0;
    ASSERT_EQ(f.async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 3 * 1024 + 100);
    std::vector<IMediaSample*> sent;
    for (int i = 0; i < 4; ++i) {
        // Four samples are out at once, which is exactly the fixture's default buffer count; a
        // fifth would block in GetBuffer.
        sent.push_back(f.Sample(i * 1024, 1024));
        ASSERT_EQ(f.async->Request(sent.back(), 10 + i), S_OK) << i;
    }
    for (int i = 0; i < 4; ++i) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = f.async->WaitForNext(5000, &done, &user);
        // The very sample that was sent must come back, along with its own user value, which
        // proves the order of completion.
        ASSERT_EQ(done, sent[i]) << i;
        EXPECT_EQ(user, static_cast<DWORD_PTR>(10 + i));
        // S_FALSE marks a read that ended short: only 100 of the last 1024 bytes exist.
        EXPECT_EQ(hr, i < 3 ? S_OK : S_FALSE) << i;
        EXPECT_EQ(f.Data(done), f.Expected(i * 1024, 1024)) << i;
        if (i == 3) {
            // The stop is cut to the next aligned boundary after the end.
            REFERENCE_TIME start = 0, stop = 0;
            done->GetTime(&start, &stop);
            // The stream ends at byte 3172, which rounds up to 3584, the next multiple of 512. The
            // sample had asked for 4096.
            EXPECT_EQ(stop, (3 * 1024 + 512) * UNITS);
        }
        done->Release();
    }
    IMediaSample* none = nullptr;
    DWORD_PTR user = 0;
    // A time-out of 0 polls. With nothing queued and no flush under way the answer is a time-out,
    // and the sample pointer is null.
    EXPECT_EQ(f.async->WaitForNext(0, &none, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(none, nullptr);
}

TEST(AsyncReaderTest, RequestsCompleteWhileAnotherThreadStopsTheQueue)
{
    // With a single buffer each round must release its sample before the next GetBuffer, so only
    // one request is ever in flight.
    ReaderFixture f(Pattern(4096), 1, 512, 1);
    std::atomic<bool> done{false};
    // Stops the queue over and over while the loop below queues and waits, so a stop can fall at
    // any point of a request's life.
    std::thread stopper([&] {
        while (!done)
            f.reader->Io()->AsyncInactive();
    });
    for (int i = 0; i < 2000; ++i) {
        // The offsets run from 0 to 3584, so each read ends within the 4096 bytes and S_OK is the
        // only right result.
        IMediaSample* sample = f.Sample((i % 8) * 512, 512);
        ASSERT_EQ(f.async->Request(sample, i), S_OK);
        IMediaSample* back = nullptr;
        DWORD_PTR user = 0;
        ASSERT_EQ(f.async->WaitForNext(5000, &back, &user), S_OK) << i;
        ASSERT_EQ(back, sample);
        back->Release();
    }
    done = true;
    stopper.join();
}

// Polls, short and endless time-outs, a caller that now keeps pace with the
// reads and now works between its waits, and the queue stopped again and
// again from another thread: every request comes back once, in order, with
// its bytes.
TEST(AsyncReaderTest, EveryRequestComesBackOnceInOrderWhateverTheWaiterDoes)
{
    constexpr LONG kBlock = 4096;
    constexpr DWORD_PTR kRequests = 3000;
    // The stream holds 256 blocks. Six buffers against at most four outstanding requests keep
    // GetBuffer from blocking the test.
    ReaderFixture f(Pattern(256 * kBlock), 1, kBlock, 6);
    // Stops the queue until the test ends, however it ends.
    struct Stopper {
        explicit Stopper(CAsyncIo* io)
            : thread([this, io] {
                  while (!finished)
                      io->AsyncInactive();
              })
        {
        }
        ~Stopper()
        {
            // The flag has to be set before the join, or the loop would never end. As stopper is
            // declared after f, it is destroyed first, so the thread is gone before the reader it
            // uses.
            finished = true;
            thread.join();
        }
        // Declared before thread because members are initialised in this order, and the new thread
        // reads the flag at once.
        std::atomic<bool> finished{false};
        std::thread thread;
    } stopper(f.reader->Io());
    // 37 and 256 share no factor, so any 256 consecutive requests touch each block once, in jumps:
    // 0, 37, 74 and so on, with request 7 wrapping to block 3. A completion with a neighbour's
    // data is therefore noticed.
    const auto First = [](DWORD_PTR user) { return static_cast<LONGLONG>(user * 37 % 256) * kBlock; };
    // A lost request would otherwise leave the polling modes looping for good; at the deadline the
    // loop ends and the count below fails.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::deque<IMediaSample*> outstanding;
    DWORD_PTR requested = 0, handed = 0;
    while (handed < kRequests && std::chrono::steady_clock::now() < giveUp) {
        while (outstanding.size() < 4 && requested < kRequests) {
            outstanding.push_back(f.Sample(First(requested), kBlock));
            ASSERT_EQ(f.async->Request(outstanding.back(), requested), S_OK) << requested;
            ++requested;
        }
        // The mode follows the number of requests handed back, so a wait that times out is
        // repeated in the same mode until its request arrives.
        const int mode = static_cast<int>(handed % 5);
        if (mode == 3) {
            // Work between waits, so that the thread reads ahead.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        // Mode 0 polls, mode 1 waits a millisecond, mode 4 five seconds; modes 2 and 3 wait
        // without limit.
        const DWORD timeout = mode == 0 ? 0 : mode == 1 ? 1 : mode == 4 ? 5000 : INFINITE;
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = f.async->WaitForNext(timeout, &done, &user);
        // Only the two short waits may time out, and then without a sample. A time-out from the
        // long ones falls through to the S_OK check and fails.
        if (hr == VFW_E_TIMEOUT && timeout != INFINITE && timeout != 5000) {
            ASSERT_EQ(done, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << handed;
        ASSERT_EQ(done, outstanding.front()) << handed;
        // User values were given out in order from 0, so the next one always equals the number
        // already handed back.
        ASSERT_EQ(user, handed);
        ASSERT_EQ(f.Data(done), f.Expected(static_cast<size_t>(First(user)), kBlock)) << handed;
        outstanding.pop_front();
        done->Release();
        ++handed;
    }
    EXPECT_EQ(handed, kRequests);
    // Empty after a full run; it holds samples only when the deadline ended the loop. Each is
    // waited for before its release, so the reader is done with it.
    for (IMediaSample* sample : outstanding) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        f.async->WaitForNext(5000, &done, &user);
        sample->Release();
    }
    IMediaSample* none = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(f.async->WaitForNext(0, &none, &user), VFW_E_TIMEOUT);
}

TEST(AsyncReaderTest, RefusesRequestsItCannotServe)
{
    struct Case {
        const char* name;
        LONGLONG first, length; // bytes; length < 0: no time set
        HRESULT request;
    };
    const Case cases[] = {
        {"misaligned start", 100, 512, VFW_E_BADALIGN},
        {"misaligned length", 0, 700, VFW_E_BADALIGN},
        {"no time", 0, -1, VFW_E_SAMPLE_TIME_NOT_SET},
        {"longer than the buffer", 0, 2048, VFW_E_BUFFER_OVERFLOW},
        {"stop before start", 1024, -512, E_INVALIDARG},
    };
    ReaderFixture f(Pattern(8192), 512);
    for (const Case& c : cases) {
        IMediaSample* sample = nullptr;
        ASSERT_EQ(f.allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        // Only -1 leaves the time unset. A length of -512 is set like any other: from 1024 it puts
        // the stop at byte 512, before the start.
        if (c.length != -1) {
            REFERENCE_TIME start = c.first * UNITS, stop = (c.first + c.length) * UNITS;
            sample->SetTime(&start, &stop);
        }
        EXPECT_EQ(f.async->Request(sample, 0), c.request) << c.name;
        // The queued and the synchronous path must refuse with the same code. A refused sample
        // stays with the caller, who releases it below.
        EXPECT_EQ(f.async->SyncReadAligned(sample), c.request) << c.name;
        sample->Release();
    }
    IMediaSample* none = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(f.async->WaitForNext(0, &none, &user), VFW_E_TIMEOUT); // nothing was queued

    // Wholly past the end: nothing read, S_FALSE.
    IMediaSample* past = f.Sample(16384, 512);
    // Lying past the end is no reason to refuse a request: byte 16384 of an 8192-byte stream is
    // aligned and accepted, and the end shows only in the result of the wait.
    ASSERT_EQ(f.async->Request(past, 0), S_OK);
    EXPECT_EQ(f.async->WaitForNext(5000, &none, &user), S_FALSE);
    EXPECT_EQ(none, past);
    EXPECT_EQ(past->GetActualDataLength(), 0);
    past->Release();
}

TEST(AsyncReaderTest, SyncReadsTakeAnyRangeAndAlignedOnesFillTheSample)
{
    ReaderFixture f(Pattern(5000), 512);
    struct Case {
        LONGLONG first;
        LONG length;
        HRESULT expected;
        size_t got;
    };
    // SyncRead ignores the reader's 512-byte alignment. Of the 20 bytes asked for at 4990 only 10
    // exist before byte 5000, and at 6000 there are none; both give S_FALSE rather than an error.
    const Case cases[] = {{0, 10, S_OK, 10}, {4999, 1, S_OK, 1}, {4990, 20, S_FALSE, 10}, {6000, 5, S_FALSE, 0}};
    for (const Case& c : cases) {
        std::vector<BYTE> buffer(c.length, 0xEE);
        EXPECT_EQ(f.async->SyncRead(c.first, c.length, buffer.data()), c.expected) << c.first;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.got, f.Expected(c.first, c.got).begin()))
            << c.first;
    }
    IMediaSample* sample = f.Sample(4608, 1024); // cut to 512, of which 392 exist
    EXPECT_EQ(f.async->SyncReadAligned(sample), S_FALSE);
    EXPECT_EQ(f.Data(sample), f.Expected(4608, 392));
    sample->Release();
}

// A memory stream whose reads wait until the gate opens.
class GatedStream : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    // The read is counted before it waits, so WaitReading can see a read that is still blocked.
    // The lock is dropped before the real read.
    HRESULT Read(BYTE* buffer, DWORD bytes, BOOL align, LPDWORD read) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_reading;
        // One condition variable serves two waits, on m_open and on m_reading, so all waiters are
        // woken and check their own condition.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        lock.unlock();
        return MemoryStream::Read(buffer, bytes, align, read);
    }
    // The gate opens once and stays open; later reads pass straight through.
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Returns false if the reads have not begun within five seconds, so the test fails instead of
    // hanging.
    bool WaitReading(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_reading >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_reading = 0;
};

class GatedReader : public CAsyncReader {
public:
    // The base is constructed before stream, so its constructor may keep the address it is given
    // but must not read through it yet.
    GatedReader() : CAsyncReader(L"gated", nullptr, &stream, nullptr), stream(Pattern(4096))
    {
        CMediaType type(&MEDIATYPE_Stream);
        SetLoadType(type);
    }
    // Stops the reads while stream still exists: members are destroyed after this body and before
    // the base class.
    ~GatedReader() override { Io()->AsyncInactive(); }
    GatedStream stream;
};

TEST(AsyncReaderTest, FlushHandsBackPendingRequestsAndRefusesNewOnesUntilItEnds)
{
    Held<GatedReader> reader;
    IAsyncReader* async = nullptr;
    ASSERT_EQ(reader.Pin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);
    IMemAllocator* allocator = nullptr;
    ALLOCATOR_PROPERTIES request{4, 512, 1, 0};
    ASSERT_EQ(async->RequestAllocator(nullptr, &request, &allocator), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<IMediaSample*> samples(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(allocator->GetBuffer(&samples[i], nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = i * 512 * UNITS, stop = (i + 1) * 512 * UNITS;
        samples[i]->SetTime(&start, &stop);
        ASSERT_EQ(async->Request(samples[i], i), S_OK);
    }
    // Without this wait the flush could find the first request still queued and hand it back
    // unread like the other two.
    ASSERT_TRUE(reader->stream.WaitReading(1)); // the first is being read, two wait

    ASSERT_EQ(async->BeginFlush(), S_OK);
    EXPECT_EQ(async->Request(samples[0], 9), VFW_E_WRONG_STATE);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    // Requests not yet begun come back first, with an error code but with their samples, so the
    // caller can recover each buffer.
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(async->WaitForNext(5000, &done, &user), VFW_E_WRONG_STATE);
        EXPECT_EQ(done, samples[i]);
    }
    // The one in the stream's hands finishes as read.
    reader->stream.Open();
    EXPECT_EQ(async->WaitForNext(5000, &done, &user), S_OK);
    EXPECT_EQ(done, samples[0]);
    EXPECT_EQ(done->GetActualDataLength(), 512);
    // Nothing left: at once, without a sample.
    EXPECT_EQ(async->WaitForNext(INFINITE, &done, &user), VFW_E_WRONG_STATE);
    // The pointer still held samples[0] before the call, so null here shows that WaitForNext
    // cleared it.
    EXPECT_EQ(done, nullptr);

    ASSERT_EQ(async->EndFlush(), S_OK);
    // The sample still carries its byte range from before the flush, so it can be queued again as
    // it is.
    EXPECT_EQ(async->Request(samples[1], 1), S_OK);
    EXPECT_EQ(async->WaitForNext(5000, &done, &user), S_OK);
    EXPECT_EQ(done, samples[1]);
    // One release for each GetBuffer: samples[1] was queued twice but obtained once.
    for (IMediaSample* sample : samples)
        sample->Release();
    allocator->Decommit();
    allocator->Release();
    async->Release();
}

TEST(AsyncReaderTest, HasNoPinUntilATypeIsLoaded)
{
    std::vector<BYTE> none;
    // Declared before the reader, which is given only its address, so that it is destroyed after
    // it.
    MemoryStream stream(none);
    Held<CAsyncReader> reader(L"empty", nullptr, &stream, nullptr);
    EXPECT_EQ(reader->GetPinCount(), 0);
    EXPECT_EQ(reader->GetPin(0), nullptr);
    CMediaType type(&MEDIATYPE_Stream);
    type.SetSubtype(&MEDIASUBTYPE_Avi);
    reader->SetLoadType(type);
    ASSERT_EQ(reader->GetPinCount(), 1);
    CMediaType offered;
    ASSERT_EQ(reader->GetPin(0)->GetMediaType(0, &offered), S_OK);
    EXPECT_TRUE(offered == type);
}

// An input that takes a stream type but never asks for IAsyncReader.
class PushOnlySink : public CBaseFilter {
public:
    class Pin : public CBasePin {
    public:
        explicit Pin(PushOnlySink* sink) : CBasePin(L"push-only pin", sink, &sink->m_lock, nullptr, L"In", PINDIR_INPUT) {}
        // Accepts every type, so a refused connection cannot be blamed on the media type.
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        STDMETHODIMP BeginFlush() override { return S_OK; }
        STDMETHODIMP EndFlush() override { return S_OK; }
    };
    PushOnlySink() : CBaseFilter(L"push-only sink", nullptr, &m_lock, kTestClsid), m_pin(this) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int index) override { return index == 0 ? &m_pin : nullptr; }

private:
    // Declared before m_pin, whose constructor takes the address of this lock.
    CCritSec m_lock;
    Pin m_pin;
};

TEST(AsyncReaderTest, ConnectsOnlyToAPinThatPulls)
{
    Held<MemoryReader> reader(Pattern(1024));
    Held<PushOnlySink> pushOnly;
    EXPECT_EQ(reader.Pin(0)->Connect(pushOnly.Pin(0), nullptr), VFW_E_NO_TRANSPORT);
    EXPECT_FALSE(pushOnly->GetPin(0)->IsConnected());
    EXPECT_FALSE(reader->GetPin(0)->IsConnected());
    Held<PullSink> sink;
    // The same output pin connects here, so the refused attempt has left it usable.
    ASSERT_EQ(reader.Pin(0)->Connect(sink.Pin(0), nullptr), S_OK);
    // IPin::Disconnect breaks only its own side, so both pins are called.
    reader.Pin(0)->Disconnect();
    sink.Pin(0)->Disconnect();
}

TEST(AsyncReaderTest, PullSinkReadsSixtyFourMebibytesIdentically)
{
    Held<MemoryReader> reader(Pattern(64 << 20), 512);
    Held<PullSink> sink(256 * 1024, 4);
    Held<TestGraph> graph;
    ASSERT_EQ(graph->AddFilter(reader.Filter(), L"reader"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Filter(), L"sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(reader.Pin(0), sink.Pin(0), nullptr), S_OK);
    EXPECT_EQ(RunToEndOfStream(graph.get(), 60000), S_OK);
    EXPECT_TRUE(sink->Received() == reader->Stream()->Bytes());

    // Stopped in the middle of a read: the requests come back, nothing leaks.
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_EQ(graph->Run(), S_OK);
        // Pauses of 0 to 4 ms make the stop fall at a different point of the reading in each
        // cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle));
        ASSERT_EQ(graph->Stop(), S_OK);
    }
}

} // namespace
