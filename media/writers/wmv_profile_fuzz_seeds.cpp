// Seeds of media_wmv_profile_fuzz: the camera profile as programs read it,
// with an odd byte count, without its byte-order mark, with a mark added,
// at a frame size of its own, and cut short.

#include "testing/fuzz_seeds.h"

#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv)
{
    const std::filesystem::path folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    const std::vector<std::uint8_t> camera = Vorlane::Testing::ReadSeedFile(VORLANE_CAMERA_PROFILE);
    if (camera.size() < 4)
        return 1;
    const bool marked = camera[0] == 0xFF && camera[1] == 0xFE;
    std::vector<std::uint8_t> bare = camera, withMark = camera;
    if (marked)
        bare.erase(bare.begin(), bare.begin() + 2);
    else
        withMark.insert(withMark.begin(), {0xFF, 0xFE});
    std::vector<std::uint8_t> odd = camera;
    odd.push_back('>');
    // The same profile with a frame size of its own.
    const auto utf16 = [](const std::string& ascii) {
        std::string wide;
        for (const char c : ascii)
            wide += std::string{c, '\0'};
        return wide;
    };
    std::string sized(camera.begin(), camera.end());
    for (const auto& [from, to] : {std::pair{"biwidth=\"0\"", "biwidth=\"640\""},
                                   std::pair{"biheight=\"0\"", "biheight=\"480\""}})
        if (const std::size_t at = sized.find(utf16(from)); at != std::string::npos)
            sized.replace(at, utf16(from).size(), utf16(to));
    bool ok = Vorlane::Testing::WriteSeed(folder, "camera.prx", camera) &&
              Vorlane::Testing::WriteSeed(folder, "bare.prx", bare) &&
              Vorlane::Testing::WriteSeed(folder, "marked.prx", withMark) &&
              Vorlane::Testing::WriteSeed(folder, "odd.prx", odd) &&
              Vorlane::Testing::WriteSeed(folder, "sized.prx", sized);
    ok = ok && Vorlane::Testing::WriteCutCopies(folder / "camera.prx",
                                                Vorlane::Testing::CutsOf(camera.size(), {0.05, 0.3, 0.5, 0.8}));
    return ok ? 0 : 1;
}
