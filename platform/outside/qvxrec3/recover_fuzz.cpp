// Arbitrary bytes as a killed recording's temporary files, through both
// recovery calls. The first byte chooses where the screen file ends and the
// microphone file begins.
#include "platform/outside/qvxrec3/qvxrec3.h"
#include "platform/win32/text.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

const std::filesystem::path& Folder()
{
    // Below the run's root when it has one (the smoke test's), else a new
    // temporary folder.
    static const std::filesystem::path folder = [] {
        if (const char* root = std::getenv("VORLANE_ROOT")) {
            const std::filesystem::path path = std::filesystem::path(root) / "qvxrec3_fuzz";
            std::filesystem::create_directories(path);
            return path;
        }
        char name[] = "/tmp/qvxrec3_fuzz_XXXXXX";
        return std::filesystem::path(::mkdtemp(name));
    }();
    return folder;
}

void Write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
}

std::wstring Wide(const std::filesystem::path& path) { return Win32::WideFromUtf8(path.string()); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t split = 1 + (size - 1) * data[0] / 255;
    const auto& folder = Folder();
    Write(folder / "screen.avi", data + 1, split - 1);
    Write(folder / "micaudio.wav", data + split, size - split);
    BrsoRecoverType2AVI(Wide(folder / "screen.avi").c_str(), Wide(folder / "micaudio.wav").c_str(),
                        Wide(folder / "out.avi").c_str(), nullptr, nullptr);
    BrsoRecoverSystemAudio(Wide(folder / "micaudio.wav").c_str(), Wide(folder / "out.wav").c_str(), 0, 0);
    return 0;
}
