// libFuzzer target: a capture node whose every answer comes from the input.
// Each ioctl is refused or has its argument overwritten with input bytes;
// mapped buffers and the frames in them are input bytes too. The camera code
// probes it, streams from it and reads frames, and must never read past a
// buffer the device announced.

#include "platform/devices/v4l2_fuzz_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>
#include <list>
#include <poll.h>
#include <vector>

namespace {

using namespace Devices;

class FuzzKernel final : public V4l2::Kernel {
public:
    FuzzKernel(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    int Open(const std::string&) override { return Byte() == 0xFF ? -ENOENT : 3; }
    int Ioctl(int, unsigned long request, void* arg) override
    {
        // The encoding v4l2_fuzz_seeds.cpp writes: an error, else the answer.
        const std::uint8_t choice = Byte();
        if (choice >= 0xE0)
            return -static_cast<int>(choice - 0xDF);   // EPERM to 32, as the device likes
        const std::size_t size = _IOC_SIZE(request);
        if (request == VIDIOC_DQBUF) {
            // The buffer it fills: input bytes into one of the mapped ones.
            auto* b = static_cast<v4l2_buffer*>(arg);
            Bytes(b, size);
            if (!m_maps.empty()) {
                const auto& [address, length] = m_maps[Byte() % m_maps.size()];
                Bytes(address, std::min<std::size_t>(length, Remaining()));
            }
            return 0;
        }
        // Mostly a plausible answer: the struct as the caller filled it, a few bytes changed.
        if (choice & 1) {
            Bytes(arg, size);
        } else {
            const std::size_t edits = choice >> 4;
            for (std::size_t i = 0; i < edits && size; ++i) {
                const std::size_t at = Byte() % size;
                static_cast<std::uint8_t*>(arg)[at] = Byte();
            }
        }
        return 0;
    }
    void* Map(int, std::size_t length, std::int64_t) override
    {
        if (length > (std::size_t{4} << 20) || Byte() == 0xFF)
            return nullptr;
        m_memory.emplace_back(length);
        void* p = m_memory.back().data();
        m_maps.emplace_back(p, length);
        return p;
    }
    void Unmap(void* address, std::size_t length) override
    {
        const auto it = std::find(m_maps.begin(), m_maps.end(), std::make_pair(address, length));
        if (it == m_maps.end())
            __builtin_trap();   // unmapping what was never mapped
        m_maps.erase(it);
    }
    int Poll(int, int) override
    {
        if (!Remaining())
            return -ENODEV;
        const std::uint8_t b = Byte();
        return b < 0xC0 ? POLLIN : b < 0xE0 ? 0 : POLLERR;   // ready, nothing yet, gone
    }
    void Close(int) override {}
    std::int64_t MonotonicNow() override { return 1000000000000; }
    bool Exists(const std::string&) override { return true; }
    std::vector<std::string> VideoNodes() override { return {"/dev/video0"}; }

    std::size_t Remaining() const { return m_size - m_at; }
    bool AllUnmapped() const { return m_maps.empty(); }

private:
    std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    void Bytes(void* to, std::size_t n)
    {
        auto* out = static_cast<std::uint8_t*>(to);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = Byte();
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    std::list<std::vector<std::uint8_t>> m_memory;   // stable addresses
    std::vector<std::pair<void*, std::size_t>> m_maps;   // in the order mapped
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto kernel = std::make_shared<FuzzKernel>(data, size);
    V4l2::Fuzz::Drive(kernel, [&] { return kernel->Remaining() != 0; });
    if (!kernel->AllUnmapped())
        __builtin_trap();
    return 0;
}
