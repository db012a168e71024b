// libFuzzer target for choosing a camera format: bytes become a request and
// a list of video types (format_chooser_fuzz_input.h), through the chooser,
// the default RGB type and the DV settings. A chosen type is always one the
// rules admit, and the default type always has a standard size.

#include "media/capture/format_chooser_fuzz_input.h"

#include "media/mfutils/mf_utils.h"

#include "platform/com/apartment.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/video_info.h"

#include <cmath>
#include <cstdlib>

namespace {

// Aborts in every build, unlike assert, which NDEBUG removes; libFuzzer records the abort as a
// crash with its input.
void Check(bool holds)
{
    if (!holds)
        std::abort();
}

// Sets only the attributes whose bit is present, so the chooser also meets types that lack some.
// Values go in as read, zero sides and zero numerators included.
CComPtr<IMFMediaType> Made(const ChooserFuzz::TypeSpec& shape)
{
    CComPtr<IMFMediaType> type;
    // A null entry and a failed creation both return an empty pointer, which the chooser has to
    // skip.
    if ((shape.parts & ChooserFuzz::kNull) || FAILED(MFCreateMediaType(&type)))
        return type;
    // kVideo has an effect only together with kMajor; without kMajor the type has no major type at
    // all.
    if (shape.parts & ChooserFuzz::kMajor)
        type->SetGUID(MF_MT_MAJOR_TYPE, (shape.parts & ChooserFuzz::kVideo) ? MFMediaType_Video : MFMediaType_Audio);
    if (shape.parts & ChooserFuzz::kSubtype)
        type->SetGUID(MF_MT_SUBTYPE, ChooserFuzz::SubtypeAt(shape.subtype));
    if (shape.parts & ChooserFuzz::kSize)
        MFSetAttributeSize(type, MF_MT_FRAME_SIZE, shape.width, shape.height);
    if (shape.parts & ChooserFuzz::kRate)
        MFSetAttributeRatio(type, MF_MT_FRAME_RATE, shape.numerator, shape.denominator);
    return type;
}

// What the chooser may only ever pick.
void CheckAdmitted(IMFMediaType* type, bool restricted)
{
    Check(type != nullptr);
    GUID major = GUID_NULL;
    Check(SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) && IsEqualGUID(major, MFMediaType_Video));
    Check(Vorlane::MFUtils::IsUncompressedVideoSubtype(type));
    UINT32 width = 0, height = 0;
    Check(SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) && width > 0 && height > 0);
    if (restricted)
        Check(width % 4 == 0 && height % 4 == 0);
}

void CheckDefaultType(const CameraFormat::Request& request)
{
    CMediaType type;
    Check(CameraFormat::BuildDefaultMediaType(request, type));
    const VIDEOINFOHEADER* info = type.VideoInfo();
    Check(info != nullptr && type.cbFormat == sizeof(VIDEOINFOHEADER));
    const LONG width = info->bmiHeader.biWidth, height = info->bmiHeader.biHeight;
    // Any size of the table passes; which one suits the area is not tested here.
    const bool standard = (width == 1280 && (height == 1024 || height == 720)) || (width == 800 && height == 600) ||
                          (width == 640 && height == 480) || (width == 352 && height == 288) ||
                          (width == 320 && height == 240) || (width == 176 && height == 144) ||
                          (width == 160 && height == 120);
    Check(standard);
    // Recomputed from the header's own bit count, so it holds for 24-bit and 32-bit results alike.
    const ULONG stride = ((static_cast<ULONG>(info->bmiHeader.biBitCount) * static_cast<ULONG>(width) + 31) / 32) * 4;
    Check(type.lSampleSize == stride * static_cast<ULONG>(height));
    // The time must arrive unchanged, even when it is zero or negative.
    Check(info->AvgTimePerFrame == request.frameTime);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A static, so COM starts once, on the first input, and stays up for the life of the process
    // instead of being started on each run.
    static const bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    (void)comStarted;
    ChooserFuzz::Input input;
    if (!ChooserFuzz::Read(data, size, input))
        return 0;
    std::vector<CComPtr<IMFMediaType>> types;
    // Null entries are pushed too, which keeps positions equal to those in input.types.
    for (const ChooserFuzz::TypeSpec& shape : input.types)
        types.push_back(Made(shape));
    const bool restricted = input.flags & ChooserFuzz::kRestricted;
    const int chosen = CameraFormat::ChooseFormat(types, input.request, MFMediaType_Video, restricted,
                                                  input.flags & ChooserFuzz::kMatchFrameRate, nullptr);
    // With an empty list the upper bound is 0, so only -1 passes.
    Check(chosen >= -1 && chosen < static_cast<int>(types.size()));
    if (chosen >= 0)
        CheckAdmitted(types[static_cast<size_t>(chosen)], restricted);

    CheckDefaultType(input.request);
    const int resolution = CameraFormat::DvResolutionForArea(input.request.area);
    // The codes run from 1000 to 1003 without a gap, so a range test covers exactly the four.
    Check(resolution >= CameraFormat::kDvFull && resolution <= CameraFormat::kDvDc);
    int width = 0, height = 0;
    CameraFormat::DvFrameSize(resolution, &width, &height);
    Check(width > 0 && height > 0);
    const float rate = CameraFormat::RoundedFrameRate(input.request.frameTime);
    Check(std::isfinite(rate) && rate >= 0);
    LONGLONG w = 0, h = 0;
    // The aspect comes straight from the bytes and may be NaN, infinite or negative; each must
    // still give sides of 0 or more.
    CameraFormat::SizeForArea(input.request.area, input.request.aspect, &w, &h);
    Check(w >= 0 && h >= 0);
    return 0;
}
