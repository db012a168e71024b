// Seeds of platform_mf_file_fuzz: AVI files of the project's writer (RGB
// pictures and PCM sound), whole and cut; the MP4 seeds come from the kit's
// target.

#include "platform/vfw/vfw_test_media.h"
#include "testing/fuzz_seeds.h"

#include <system_error>

int main(int argc, char** argv)
{
    using namespace Vorlane::Testing;
    const auto folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    bool ok = true;
    for (const int frames : {1, 4}) {
        const auto file = folder / ("screen" + std::to_string(frames) + ".avi");
        VfwTesting::WriteRgbPcmAvi(file, 16, 8, frames);
        std::error_code error;
        const std::size_t size = std::filesystem::file_size(file, error);
        ok &= size > 0 && WriteCutCopies(file, CutsOf(size, {0.05, 0.5}));
    }
    return ok ? 0 : 1;
}
