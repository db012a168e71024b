// Repairing a 1 GiB Windows Media file beside a plain read loop over the
// same file, in one run; prints both times and their ratio.

#include "platform/mf/file/media_test_support.h"
#include "platform/wmf/asf_scanner.h"
#include "platform/wmf/wmv_test_support.h"
#include "testing/temp_root.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The shift is done in 64 bits and gives 1,073,741,824 bytes.
constexpr std::uint64_t kTarget = std::uint64_t{1} << 30;

// A recording's header with its data packets repeated up to kTarget bytes.
void WriteLargeFile(const std::filesystem::path& path)
{
    const std::filesystem::path small = Vorlane::Testing::CurrentRoot() / "small.wmv";
    WmvTesting::Recording recording;
    recording.seconds = 4.0;
    ASSERT_EQ(WmvTesting::WriteCameraFile(small, recording), S_OK);
    const std::vector<std::uint8_t> bytes = MediaTesting::ReadBytes(small);
    // An ASF file starts with a 16-byte GUID, followed by the 64-bit size of the whole header
    // object.
    std::uint64_t header = 0;
    std::memcpy(&header, bytes.data() + 16, sizeof header);
    // The data object has 50 bytes of its own before the first packet. The packet size of 3200
    // must match what the writer produces for this recording.
    const std::uint64_t dataStart = header + 50, packet = 3200;
    const std::uint64_t packets = (bytes.size() - dataStart) / packet - 1; // leave out the index
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(dataStart));
    std::uint64_t written = dataStart;
    // Only whole runs of packets are appended, so the file can end up to one run past kTarget but
    // never inside a packet.
    while (written < kTarget) {
        out.write(reinterpret_cast<const char*>(bytes.data() + dataStart), static_cast<std::streamsize>(packets * packet));
        written += packets * packet;
    }
}

double ReadLoopSeconds(const std::filesystem::path& path)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> block(4u << 20);
    std::uint64_t sum = 0;
    // Using one byte of each block gives the loop a result that the check below consumes.
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;)
        sum += block[static_cast<std::size_t>(got) - 1];
    ::close(fd);
    EXPECT_GE(sum, 0u);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(RepairBench, RepairBesideAPlainReadLoop)
{
    const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / "large.wmv";
    WriteLargeFile(file);
    ReadLoopSeconds(file); // warms the page cache for both
    // The best of three runs is kept, which dampens noise from other load; the large start values
    // are replaced by the first run.
    double read = 1e9, repair = 1e9;
    for (int run = 0; run < 3; ++run) {
        read = std::min(read, ReadLoopSeconds(file));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Wmf::Asf::RepairFile(file.string(), nullptr, nullptr), S_OK);
        repair = std::min(repair, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // A ratio above 1 means that the repair took less time than the plain read loop.
    std::printf("read loop %.3f s, repair %.3f s, ratio (read / repair) %.2f\n", read, repair, read / repair);
    std::filesystem::remove(file);
}

} // namespace
