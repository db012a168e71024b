// Seeds of platform_devices_v4l2_fuzz: sessions with scripted capture nodes
// (YUYV, NV12 and MJPG cameras, and one that gives zero-sized buffers),
// recorded as the bytes the target's node reads its answers from, whole and
// cut short.

#include "platform/devices/testing/scripted_camera.h"
#include "platform/devices/v4l2_fuzz_drive.h"
#include "testing/fuzz_seeds.h"

#include <linux/videodev2.h>
#include <poll.h>

namespace {

using namespace Devices;
using Devices::Test::ScriptedCamera;

// Forwards to a scripted node and writes each answer as the target reads it.
class Recorder final : public V4l2::Kernel {
public:
    explicit Recorder(std::shared_ptr<ScriptedCamera> camera) : m_camera(std::move(camera)) {}
    std::vector<std::uint8_t> bytes;

    // The target reads one byte here and refuses with ENOENT on 0xFF; other values open the node.
    int Open(const std::string&) override
    {
        const int fd = m_camera->Open(m_camera->path);
        bytes.push_back(fd < 0 ? 0xFF : 0x00);
        return fd;
    }
    // Calls the node first, since it writes its answer into arg, then records a choice byte and,
    // on success, the struct. Bytes must go out in the order and number the target reads them, or
    // each later answer shifts.
    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        const int rc = m_camera->Ioctl(fd, request, arg);
        if (rc < 0) {
            // rc is a negative errno: -22 gives 0xDF + 22 = 0xF5, which the target turns back into
            // -22. Only 1 to 32 fit; 33 would wrap to 0x00 and replay as success.
            bytes.push_back(static_cast<std::uint8_t>(0xDF - rc));
            return rc;
        }
        // An odd value below 0xE0 makes the target overwrite the whole struct instead of editing a
        // few bytes.
        bytes.push_back(0x01);   // the whole answer follows
        const auto* p = static_cast<const std::uint8_t*>(arg);
        bytes.insert(bytes.end(), p, p + _IOC_SIZE(request));
        if (request == VIDIOC_DQBUF) {
            const auto* b = static_cast<const v4l2_buffer*>(arg);
            // The target takes this byte modulo its number of mappings, so buffers have to be
            // mapped in index order.
            bytes.push_back(static_cast<std::uint8_t>(b->index));
            const auto* memory = static_cast<const std::uint8_t*>(m_maps.at(b->index));
            // The whole buffer goes in, not just the bytes used, because the target refills the
            // full mapped length.
            bytes.insert(bytes.end(), memory, memory + b->length);
        }
        return 0;
    }
    void* Map(int fd, std::size_t length, std::int64_t offset) override
    {
        bytes.push_back(0x00);
        void* p = m_camera->Map(fd, length, offset);
        m_maps.push_back(p);
        return p;
    }
    void Unmap(void* address, std::size_t length) override { m_camera->Unmap(address, length); }
    int Poll(int fd, int timeoutMs) override
    {
        const int events = m_camera->Poll(fd, timeoutMs);
        // Each value falls in one of the target's bands: below 0xC0 ready, below 0xE0 nothing yet,
        // above that an error. POLLERR wins when both flags are set.
        bytes.push_back(events & POLLERR ? 0xF0 : events & POLLIN ? 0x00 : 0xD0);
        return events;
    }
    void Close(int fd) override { m_camera->Close(fd); }
    // The same constant as the target's clock, so frame times compare alike on replay.
    std::int64_t MonotonicNow() override { return 1000000000000; }
    bool Exists(const std::string&) override { return true; }
    std::vector<std::string> VideoNodes() override { return {"/dev/video0"}; }

private:
    std::shared_ptr<ScriptedCamera> m_camera;
    std::vector<void*> m_maps;   // by buffer index, as mapped
};

// A grey ramp: even bytes (luma) run from 16 to 214 and start over every 200 bytes, odd bytes
// (chroma) stay at the neutral 128.
std::vector<std::uint8_t> Yuyv(int w, int h)
{
    std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 2);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(i % 2 ? 128 : 16 + i % 200);
    return f;
}

std::vector<std::uint8_t> Jpeg(int w, int h, std::uint32_t stamp)
{
    std::unique_ptr<FrameMaker> maker;
    std::vector<std::uint8_t> out;
    if (FAILED(FrameMaker::Create(StreamFormat{"MJPG", w, h, 333333, false}, maker)))
        return out;
    Bgra picture;
    picture.Resize(w, h);
    RenderPicture(Picture{}, {}, 0, 0, 0, picture);
    maker->SetPicture(picture);
    maker->Make(stamp, out);
    return out;
}

std::vector<std::uint8_t> Record(const std::shared_ptr<ScriptedCamera>& camera,
                                 const std::vector<std::vector<std::uint8_t>>& frames)
{
    camera->path = "/dev/video0";
    // Starts 100 ms before the fixed clock and steps 33 ms before each use, so three frames land
    // 67, 34 and 1 ms in the past; a fourth would lie in the future.
    std::int64_t stamp = 1000000000000 - 100000000;
    std::uint32_t sequence = 0;
    for (const auto& f : frames) {
        ScriptedCamera::Frame frame;
        frame.bytes = f;
        frame.stampNs = stamp += 33000000;
        frame.sequence = sequence++;
        camera->Push(frame);
    }
    auto recorder = std::make_shared<Recorder>(camera);
    V4l2::Fuzz::Drive(recorder, [] { return true; });
    return recorder->bytes;
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    // Small enough for Drive's 640 by 480 limit, so it streams the offered mode.
    constexpr int w = 64, h = 48;
    struct Seed {
        const char* name;
        std::uint32_t pixelFormat;
        std::vector<std::vector<std::uint8_t>> frames;
        bool zeroBuffers = false;
    };
    const std::vector<Seed> seeds = {
        {"yuyv", V4l2::kYuyv, {Yuyv(w, h), Yuyv(w, h), Yuyv(w, h)}},
        {"nv12", V4l2::kNv12, {std::vector<std::uint8_t>(w * h * 3 / 2, 0x70), std::vector<std::uint8_t>(w * h * 3 / 2, 0x90)}},
        {"mjpg", V4l2::kMjpg, {Jpeg(w, h, 1), Jpeg(w, h, 2)}},
        {"zero_buffers", V4l2::kYuyv, {Yuyv(w, h)}, true},
    };
    for (const Seed& s : seeds) {
        auto camera = std::make_shared<ScriptedCamera>();
        camera->modes = {{s.pixelFormat, w, h, {{1, 30}, {1, 15}}}};
        if (s.zeroBuffers)
            camera->bufferLength = 0;
        const std::vector<std::uint8_t> bytes = Record(camera, s.frames);
        const std::string name = std::string(s.name) + ".bin";
        // The whole seed is written before its cut copies; the first failure ends the run and
        // leaves earlier seeds in place.
        if (bytes.empty() || !Vorlane::Testing::WriteSeed(folder, name, bytes) ||
            !Vorlane::Testing::WriteCutCopies(folder / name, Vorlane::Testing::CutsOf(bytes.size())))
            return 1;
    }
    return 0;
}
