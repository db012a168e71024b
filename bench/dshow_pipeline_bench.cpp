// Samples per second through push source -> in-place transform -> renderer
// without a clock, beside a bare loop doing the same work the same way: as in
// the graph, where the source's thread delivers each sample through the
// transform into the renderer before it takes the next, one streaming thread
// takes a buffer of the same count and size from a mutex/condition-variable
// free list, fills it as the source does, adds one to every byte, renders it
// as the renderer does and gives the buffer back.
// Sizes 4 KiB, 300 KiB and 8 MiB; rounds alternate, the best of each counts.
// Prints both rates and the ratio ours / bare (1.0: the filters cost nothing).

#include "platform/dshow/testing/dshow_testing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace DShow::Testing;

namespace {

constexpr int kRounds = 3;
constexpr LONG kBuffers = 4;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Filters(LONG bytes, LONGLONG samples)
{
    Held<PushSource> source(bytes, kBuffers);
    Held<InPlaceIncrementer> transform;
    Held<CountingRenderer> renderer(false);
    Held<TestGraph> graph;
    source->limit = samples;
    graph->AddFilter(source.Filter(), L"source");
    graph->AddFilter(transform.Filter(), L"transform");
    graph->AddFilter(renderer.Filter(), L"renderer");
    if (graph->ConnectDirect(source.Pin(0), transform.Pin(0), nullptr) != S_OK ||
        graph->ConnectDirect(transform.Pin(1), renderer.Pin(0), nullptr) != S_OK) {
        std::fprintf(stderr, "Filters(): the pipeline does not connect\n");
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    graph->Run();
    while (renderer->Count() < static_cast<size_t>(samples) || graph->Codes().empty())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = Seconds(start);
    graph->Stop();
    return samples / seconds;
}

struct Buffer {
    std::vector<BYTE> bytes;
    LONG length = 0;
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, discontinuity = false;
};

// A mutex/condition-variable queue of buffers.
class Queue {
public:
    void Put(Buffer* buffer)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(buffer);
        }
        m_ready.notify_one();
    }
    Buffer* Take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_items.empty(); });
        Buffer* buffer = m_items.front();
        m_items.pop_front();
        return buffer;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Buffer*> m_items;
};

double Bare(LONG bytes, LONGLONG samples)
{
    std::vector<Buffer> buffers(kBuffers);
    Queue free;
    for (Buffer& buffer : buffers) {
        buffer.bytes.resize(bytes);
        free.Put(&buffer);
    }
    std::mutex renderLock;
    size_t rendered = 0;
    REFERENCE_TIME last = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread streaming([&] {
        for (LONGLONG i = 0; i < samples; ++i) {
            Buffer* buffer = free.Take();
            buffer->length = bytes - static_cast<LONG>(i % 7);
            std::memset(buffer->bytes.data(), static_cast<int>(i & 0xFF), buffer->length);
            buffer->start = i * kFrameTime;
            buffer->stop = buffer->start + kFrameTime;
            buffer->sync = i % 3 == 0;
            buffer->discontinuity = i == 0;
            BYTE* data = buffer->bytes.data();
            for (LONG j = 0; j < buffer->length; ++j)
                ++data[j];
            {
                std::lock_guard<std::mutex> lock(renderLock);
                last = buffer->start;
                ++rendered;
            }
            free.Put(buffer);
        }
    });
    streaming.join();
    const double seconds = Seconds(start);
    if (rendered != static_cast<size_t>(samples) || last != (samples - 1) * kFrameTime)
        std::fprintf(stderr, "Bare(): lost samples\n");
    return samples / seconds;
}

std::string Load()
{
    std::ifstream file("/proc/loadavg");
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

int main()
{
    struct Size {
        const char* name;
        LONG bytes;
        LONGLONG samples;
    };
    const Size sizes[] = {{"4 KiB", 4096, 100000}, {"300 KiB", 300 * 1024, 4000}, {"8 MiB", 8 << 20, 150}};
    std::printf("load average: %s\n", Load().c_str());
    for (const Size& size : sizes) {
        double ours = 0, bare = 0;
        for (int round = 0; round < kRounds; ++round) {
            ours = std::max(ours, Filters(size.bytes, size.samples));
            bare = std::max(bare, Bare(size.bytes, size.samples));
        }
        std::printf("%-8s filters %12.0f samples/s  bare %12.0f samples/s  (per sample %.2f us against %.2f us)\n",
                    size.name, ours, bare, 1e6 / ours, 1e6 / bare);
        std::printf("ratio %.2f filters / bare loop samples per second, %s (aim 0.80)\n", ours / bare, size.name);
    }
    std::printf("load average: %s\n", Load().c_str());
    return 0;
}
