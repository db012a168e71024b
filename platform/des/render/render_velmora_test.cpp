// The filter library's colour source and smooth scale driven by the engine:
// the colour set through the clip's property setter, the smooth scale named
// as the resizer.

#include "platform/des/render/render_test_fixture.h"

#include "platform/com/manifest.h"
#include "platform/com/variant.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace RenderTesting;
namespace fs = std::filesystem;

constexpr CLSID kColorSource = Win32::MakeGuid("A5777E8C-101D-44F8-9620-AC5D8888347E");
constexpr CLSID kSmoothScale = Win32::MakeGuid("B27F8FB0-79AB-4A73-9BFA-8B13D108FC89");

// Wraps the base fixture in an application manifest that names the Velmora assembly, with the
// module and its own manifest copied beside it.
class RenderVelmoraTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        const fs::path built = VORLANE_VELMORA_MODULE;
        const fs::path app = fs::path(std::getenv("VORLANE_ROOT")) / "app";
        fs::create_directories(app);
        fs::copy_file(built, app / "Velmora.so", fs::copy_options::overwrite_existing);
        fs::copy_file(built.parent_path() / "Velmora.manifest", app / "Velmora.manifest",
                      fs::copy_options::overwrite_existing);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before SetApplicationManifest() is given its path.
        std::ofstream(app / "TestApplication.manifest")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
               "  <assemblyIdentity type=\"win32\" name=\"TestApplication\" version=\"1.0.0.0\"/>\n"
               "  <dependency><dependentAssembly>\n"
               "    <assemblyIdentity type=\"win32\" name=\"Velmora\" version=\"6.0.0.0\"/>\n"
               "  </dependentAssembly></dependency>\n"
               "</assembly>\n";
        Com::SetApplicationManifest(app / "TestApplication.manifest");
    }
    void TearDown() override
    {
        // The base class tears down first, while the manifest is still set; the empty value then
        // keeps the setting from reaching later tests in the process.
        RenderTest::TearDown();
        Com::SetApplicationManifest({});
    }
};

TEST_F(RenderVelmoraTest, AColourClipAndASmoothlyScaledClipEndToEnd)
{
    constexpr LONG kWidth = 320, kHeight = 180;
    auto group = Group(VideoType(kWidth, kHeight));
    auto track = Track(group);
    // One second at the group's default 15 fps: this clip fills output frames 0 to 14.
    CComPtr<IAMTimelineObj> colour = Clip(track, 0, kSecond, 0, kSecond, L"", &kColorSource);
    CComPtr<IPropertySetter> setter;
    ASSERT_EQ(CoCreateInstance(CLSID_PropertySetter, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertySetter,
                               reinterpret_cast<void**>(&setter)),
              S_OK);
    CComBSTR name(L"Color");
    // Dispatch id 0 leaves the property to be found by its name, and the 1 is the number of values
    // that follow.
    DEXTER_PARAM param{name, 0, 1};
    DEXTER_VALUE value{};
    value.v.vt = VT_I4;
    value.v.lVal = 0x0000FF; // COLORREF red
    ASSERT_EQ(setter->AddProp(param, &value), S_OK);
    ASSERT_EQ(colour->SetPropertySetter(setter), S_OK);
    // Clip 2 is 160 x 120 at 15 fps with 15 frames; it fills output frames 15 to 29 and has to be
    // enlarged.
    Clip(track, kSecond, 2 * kSecond, 0, kSecond, L"2 160 120 15 15");
    ASSERT_EQ(CComQIPtr<IRenderEngine2>(engine.p)->SetResizerGUID(kSmoothScale), S_OK);
    ASSERT_EQ(Build(), S_OK);
    // The colour source runs on past its stop; its clip still ends by time.
    ASSERT_TRUE(RunToEnd()) << sinks[0]->Frames().size() << " frames";
    const auto frames = sinks[0]->Frames();
    // Two seconds at 15 fps.
    ASSERT_EQ(frames.size(), 30u);
    // The first and the last frame of the colour clip.
    for (size_t k : {size_t{0}, size_t{14}}) {
        // The centre pixel, (160, 90), at 4 bytes a pixel in the order B, G, R. COLORREF keeps red
        // in its low byte, so the value 0x0000FF comes out as 00 00 FF.
        const BYTE* pixel = &frames[k].bytes[(90 * kWidth + 160) * 4];
        EXPECT_EQ(pixel[0], 0x00);
        EXPECT_EQ(pixel[1], 0x00);
        EXPECT_EQ(pixel[2], 0xFF);
    }
    // Output frame 20 is 5 frames after the cut at 15, hence code frame 5. Row 40 of 180 is in the
    // upper half.
    const Code scaled = ReadCode(frames[20].bytes, kWidth, kHeight, 160, 40);
    EXPECT_EQ(scaled.clip, 2);
    EXPECT_EQ(scaled.frame, 5);
    EXPECT_TRUE(scaled.top);
}

} // namespace
