// Seeds of media_format_chooser_fuzz: the cases the camera configuration is
// known by (sizes and rates, the restriction, subtype ties, rates of 0,
// missing attributes, DV and default-type areas), whole and cut.

#include "media/capture/format_chooser_fuzz_input.h"

#include "testing/fuzz_seeds.h"

#include <cmath>
#include <string>

using namespace ChooserFuzz;

namespace {

// Subtype and denominator keep the TypeSpec defaults: index 1, which is YUY2, and 1, so fps is the
// whole rate.
TypeSpec Yuy2(std::uint16_t width, std::uint16_t height, std::uint32_t fps = 30)
{
    TypeSpec t;
    t.width = width;
    t.height = height;
    t.numerator = fps;
    return t;
}

// The subtype is an index into kSubtypes: 2 is RGB24, 3 RGB32, 5 NV12, 6 I420 and 7 MJPG.
// Reordering that table changes what these seeds mean.
TypeSpec Of(std::uint8_t subtype, std::uint16_t width, std::uint16_t height)
{
    TypeSpec t = Yuy2(width, height);
    t.subtype = subtype;
    return t;
}

// Clears the given bits only. The values stay in the written bytes, so the layout keeps its length
// and the target just does not set them.
TypeSpec Without(TypeSpec t, std::uint8_t parts)
{
    t.parts = static_cast<std::uint8_t>(t.parts & ~parts);
    return t;
}

Input Shaped(UINT width, UINT height, REFERENCE_TIME time, std::vector<TypeSpec> types, std::uint8_t flags = kMatchFrameRate)
{
    Input in;
    in.flags = flags;
    // The GUID here is not written out. Writer stores the index in in.subtype, and Read derives
    // the request's subtype from it.
    in.request = {width * height, static_cast<double>(width) / height, time, GUID_NULL};
    in.subtype = 1; // YUY2
    in.types = std::move(types);
    return in;
}

Input ByArea(UINT area, std::vector<TypeSpec> types, std::uint8_t subtype = 0)
{
    Input in;
    // An aspect of -1 sends the request to the choice by area, which ignores the frame-rate flag
    // left at its default.
    in.request = {area, -1.0, 333333, GUID_NULL};
    in.subtype = subtype;
    in.types = std::move(types);
    return in;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    // Just above the 666666 that a 15/1 rate works out to, so a type of exactly 15 fps is not too
    // slow.
    constexpr REFERENCE_TIME k15 = 666667;
    const std::vector<std::pair<std::string, Input>> seeds = {
        {"faster_kept", Shaped(640, 480, k15, {Yuy2(640, 480), Yuy2(1280, 720)})},
        {"ten_fps_only", Shaped(640, 480, k15, {Yuy2(320, 240, 10), Yuy2(640, 480, 10)})},
        {"restricted_642", Shaped(640, 480, k15, {Yuy2(642, 480), Yuy2(800, 600)}, kMatchFrameRate | kRestricted)},
        {"rgb_ties", Shaped(640, 480, k15, {Of(2, 640, 480), Of(3, 640, 480), Of(1, 640, 480)})},
        {"area_ties", ByArea(307200, {Of(2, 640, 480), Of(6, 480, 640), Of(3, 640, 480)}, 1)},
        {"gpu_first", Shaped(640, 480, k15, {Of(2, 640, 480), Of(5, 320, 240)})},
        {"rate_zero", Shaped(640, 480, k15, {[] { TypeSpec t = Yuy2(640, 480); t.numerator = 0; return t; }(),
                                             Yuy2(320, 240)})},
        {"missing_parts", Shaped(640, 480, k15, {Without(Yuy2(640, 480), kSize), Without(Yuy2(640, 480), kRate),
                                                 Without(Yuy2(640, 480), kMajor), Without(Yuy2(640, 480), kVideo),
                                                 Without(Yuy2(640, 480), kSubtype), Yuy2(0, 480),
                                                 [] { TypeSpec t; t.parts = kNull; return t; }()})},
        {"mjpg_only", ByArea(307199, {Of(7, 640, 480)})},
        {"default_800", ByArea(393600, {})},
        {"dv_quarter", ByArea(54000, {})},
        {"dv_half", ByArea(54001, {})},
        {"dv_full", ByArea(216000, {})},
        {"odd_shapes", [] {
             // Extreme sides and a rate whose time per frame rounds down to 0. The NaN set next
             // makes the chooser go by area despite the size given.
             Input in = Shaped(640, 480, 0, {Yuy2(65535, 1), Yuy2(1, 65535), Yuy2(640, 480, 0xFFFFFFFFu)}, 0);
             in.request.aspect = std::nan("");
             return in;
         }()},
        {"huge_aspect", [] {
             // Area times aspect overflows to infinity, so the target width is clamped while the
             // height rounds to 0. The time of -1 counts as 0 when rates are matched.
             Input in = Shaped(640, 480, -1, {Yuy2(640, 480)});
             in.request.aspect = 1e308;
             in.request.area = 0xFFFFFFFFu;
             return in;
         }()},
    };
    // The whole seed is written before its cut copies, which are made from the file just saved.
    // The request takes 22 bytes and each type 14: a cut below 22 is rejected by Read, and a later
    // one loses the type it falls in. The exit code is 1 when a write fails and 2 without a
    // folder.
    for (const auto& [name, input] : seeds) {
        const Writer writer(input);
        if (!Vorlane::Testing::WriteSeed(folder, name, writer.bytes))
            return 1;
        if (!Vorlane::Testing::WriteCutCopies(folder / name, Vorlane::Testing::CutsOf(writer.bytes.size())))
            return 1;
    }
    return 0;
}
