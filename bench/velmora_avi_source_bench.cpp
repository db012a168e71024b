// The AVI file source read through IAsyncReader the way a splitter reads it
// (64 KiB aligned sync reads, then queued requests) beside pread of the same
// blocks, on a warm cache, three rounds side by side; the ratios are the
// medians (pread's time / ours: higher is better). The file lies in a
// temporary folder removed at the end. VELMORA_BENCH_MIB sets its size
// (1024 by default).

#include "filters/async_filter.h"
#include "platform/dshow/samples.h"
#include "platform/win32/errors.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Measures how much throughput the filter's IAsyncReader loses against plain pread. Run writes the
// file, loads it into the filter, sets up an allocator and calls Round repeatedly; Round times
// pread, SyncReadAligned and the Request/WaitForNext queue over the same blocks. Each reader sums
// the first and last byte of its blocks, and a round fails when the sums differ. The filter must
// be loaded and the allocator committed before the first round, and main removes the folder only
// after Run has released them.
constexpr LONG kBlock = 64 * 1024;
// Also the allocator's buffer count: the queue may hold this many samples at once, so the two must
// stay equal or the buffers must outnumber the requests.
constexpr int kInFlight = 4;
constexpr int kRounds = 3;

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User + system seconds of this process.
double CpuSeconds()
{
    // RUSAGE_SELF covers all threads of the process, so work the filter does on a thread of its
    // own is counted too.
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Takes a copy because it sorts. Three values give index 1, the middle one; an even count would
// give the upper of the two middle values, and an empty list is not allowed.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A RIFF AVI header and then filler, written once.
bool WriteFile(const std::string& path, long long bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(kBlock);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 31);
    // The zeros inside the literal rule out string functions, hence the explicit 16 bytes. The
    // same block is written repeatedly, so these bytes recur at every 64 KiB.
    std::memcpy(block.data(), "RIFF\0\0\0\0AVI LIST", 16);
    // Writes whole blocks, so a size that is no multiple of 64 KiB would be rounded up; main
    // passes whole MiB.
    for (long long done = 0; done < bytes; done += kBlock)
        if (::write(fd, block.data(), kBlock) != kBlock) {
            ::close(fd);
            return false;
        }
    ::close(fd);
    return true;
}

double PreadPass(const std::string& path, long long bytes, unsigned long long* sum)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<unsigned char> buffer(kBlock);
    const auto start = std::chrono::steady_clock::now();
    for (long long position = 0; position < bytes; position += kBlock) {
        const ssize_t n = ::pread(fd, buffer.data(), kBlock, position);
        // A failed or empty read adds nothing. A full block adds its first byte, 82 for 'R', and
        // its last, 225, so 307.
        if (n > 0)
            *sum += buffer[0] + buffer[static_cast<size_t>(n) - 1];
    }
    const double seconds = Seconds(start);
    ::close(fd);
    return seconds;
}

struct Times {
    double pread = 0, sync = 0, queued = 0, queuedCpu = 0;
};

// One round of the three readers over the file; false when a reader fails or sees other bytes.
bool Round(const std::string& path, long long bytes, IAsyncReader* reader, CMemAllocator* allocator, Times* t)
{
    unsigned long long sumPread = 0, sumSync = 0, sumQueued = 0;
    PreadPass(path, bytes, &sumPread); // warms the cache
    // Drops the warming pass's sum; otherwise pread would count the file twice and match neither
    // reader.
    sumPread = 0;
    t->pread = PreadPass(path, bytes, &sumPread);

    // Aligned sync reads, one block at a time.
    IMediaSample* sample = nullptr;
    allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    auto start = std::chrono::steady_clock::now();
    for (long long position = 0; position < bytes; position += kBlock) {
        // IAsyncReader takes byte positions as sample times, scaled by 10,000,000. The second
        // block runs from 65536 to 131072 bytes, so its start time is 655,360,000,000.
        REFERENCE_TIME from = position * 10'000'000LL, to = (position + kBlock) * 10'000'000LL;
        sample->SetTime(&from, &to);
        if (FAILED(reader->SyncReadAligned(sample))) {
            sample->Release();
            return false;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        sumSync += data[0] + data[sample->GetActualDataLength() - 1];
    }
    t->sync = Seconds(start);
    // This buffer has to go back first, because the queue below takes all kInFlight buffers of the
    // allocator.
    sample->Release();

    // Queued requests, kInFlight at a time.
    const double cpu = CpuSeconds();
    start = std::chrono::steady_clock::now();
    long long next = 0;
    int pending = 0;
    // Tops the queue up, then collects one finished sample. Once the last block is requested the
    // loop goes on until pending is 0, so every request is waited for before the clock stops.
    while (next < bytes || pending > 0) {
        while (pending < kInFlight && next < bytes) {
            IMediaSample* s = nullptr;
            allocator->GetBuffer(&s, nullptr, nullptr, 0);
            REFERENCE_TIME from = next * 10'000'000LL, to = (next + kBlock) * 10'000'000LL;
            s->SetTime(&from, &to);
            if (FAILED(reader->Request(s, 0))) {
                s->Release();
                return false;
            }
            next += kBlock;
            ++pending;
        }
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        // Gives up after 10 seconds without a result. Success without a sample also ends the
        // round, since there would be nothing to read.
        if (FAILED(reader->WaitForNext(10000, &done, &user)) || !done)
            return false;
        BYTE* data = nullptr;
        done->GetPointer(&data);
        // Addition does not depend on order, so requests may complete in any sequence and still
        // give pread's sum.
        sumQueued += data[0] + data[done->GetActualDataLength() - 1];
        done->Release();
        --pending;
    }
    t->queued = Seconds(start);
    t->queuedCpu = CpuSeconds() - cpu;
    if (sumSync != sumPread || sumQueued != sumPread) {
        std::fprintf(stderr, "the readers saw other bytes than pread\n");
        return false;
    }
    return true;
}

int Run(const std::string& path, long long bytes)
{
    if (!WriteFile(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    HRESULT hr = S_OK;
    CUnknown* made = Velmora::CAsyncFilter::CreateInstance(nullptr, &hr);
    // Objects built on CUnknown start with a reference count of zero; this takes the owning
    // reference that the final NonDelegatingRelease gives up.
    made->NonDelegatingAddRef();
    auto* filter = static_cast<Velmora::CAsyncFilter*>(made);
    const std::wstring name = std::filesystem::path(path).wstring();
    if (filter->Load(name.c_str(), nullptr) != S_OK) {
        std::fprintf(stderr, "Load failed\n");
        made->NonDelegatingRelease();
        return 1;
    }
    IAsyncReader* reader = nullptr;
    static_cast<IPin*>(filter->GetPin(0))->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));

    auto* allocator = new CMemAllocator(L"bench allocator", nullptr, &hr);
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES request{kInFlight, kBlock, 1, 0}, actual{};
    allocator->SetProperties(&request, &actual);
    // GetBuffer hands out samples only from a committed allocator, and the properties have to be
    // set before that.
    allocator->Commit();

    std::vector<double> syncRatios, queuedRatios;
    bool ok = true;
    const double mibs = static_cast<double>(bytes) / (1024.0 * 1024.0);
    std::printf("file %.0f MiB, blocks of %ld KiB, %d queued at a time\n", mibs, static_cast<long>(kBlock / 1024),
                kInFlight);
    for (int round = 0; round < kRounds && ok; ++round) {
        Times t;
        ok = Round(path, bytes, reader, allocator, &t);
        if (!ok)
            break;
        // With pread at 0.10 s and the reader at 0.125 s the ratio is 0.80.
        syncRatios.push_back(t.pread / t.sync);
        queuedRatios.push_back(t.pread / t.queued);
        std::printf("round %d: pread %.0f MiB/s, SyncReadAligned %.0f MiB/s, queued Requests %.0f MiB/s "
                    "(%.3f s, %.3f CPU-s)\n",
                    round + 1, mibs / t.pread, mibs / t.sync, mibs / t.queued, t.queued, t.queuedCpu);
    }
    // Runs after a failed round as well. The reader interface belongs to the filter's pin, so it
    // is released before the filter itself.
    reader->Release();
    allocator->Decommit();
    allocator->NonDelegatingRelease();
    made->NonDelegatingRelease();
    if (!ok)
        return 1;
    std::printf("SyncReadAligned / pread: %.2f\n", Median(syncRatios));
    std::printf("queued Requests / pread:\nratio %.2f (aim 0.8)\n", Median(queuedRatios));
    return 0;
}

} // namespace

int main()
{
    const char* mib = std::getenv("VELMORA_BENCH_MIB");
    const long long bytes = (mib ? std::atoll(mib) : 1024) * 1024 * 1024;
    // mkdtemp replaces the six X characters in place, so the path must be a writable string.
    std::string folder = (std::filesystem::temp_directory_path() / "velmora-avi-source-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        std::perror("velmora_avi_source_bench: mkdtemp");
        return 1;
    }
    const int code = Run((std::filesystem::path(folder) / "source.avi").string(), bytes);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return code;
}
