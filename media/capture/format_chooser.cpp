/*
 * Turns a device's list of Media Foundation types into one index, in two stages. The list is first
 * filtered into plain records holding size, subtype, rate and GPU support, each with its position
 * in the caller's list. A running-best pass then goes over the records, by pixel count when the
 * request names no usable shape, otherwise by shape, size, subtype and rate. In both passes GPU
 * support outranks nearness. The default RGB type and the DV settings are computed from the
 * request's values alone, and nothing here keeps state between calls.
 */
#include "media/capture/format_chooser.h"

#include "media/mfutils/mf_utils.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/mf_guids.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace CameraFormat {
namespace {

// The largest value, so a type without a rate compares as slower than any with one. When no type
// has a rate, the minimum taken in ChooseByShape stays at this value and the rate filter removes
// nothing.
constexpr ULONGLONG kNoRate = std::numeric_limits<ULONGLONG>::max();
// Beyond any frame side; keeps differences of sizes within 64 bits.
constexpr double kLargestSide = 1e12;

struct Candidate {
    int index = -1;
    UINT32 width = 0;
    UINT32 height = 0;
    GUID subtype = GUID_NULL;
    bool hardware = false;
    bool hasRate = false;
    ULONGLONG frameTime = kNoRate;   // from the frame rate; kNoRate without one
    // Divides without a test: Candidates admits no type with a side of 0.
    double Aspect() const { return static_cast<double>(width) / static_cast<double>(height); }
};

// A type without a frame rate, or with a numerator of 0, has no rate.
void ReadFrameTime(IMFMediaType* type, Candidate& c)
{
    UINT32 numerator = 0, denominator = 0;
    if (FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) || numerator == 0)
        return;
    c.hasRate = true;
    // 100-ns units, rounded down: 30/1 gives 333333 and 15/1 gives 666666. The largest denominator
    // times 10000000 is about 4.3e16, well within 64 bits.
    c.frameTime = static_cast<ULONGLONG>(denominator) * 10000000ull / numerator;
}

std::vector<Candidate> Candidates(const std::vector<CComPtr<IMFMediaType>>& types, REFGUID majorType,
                                  bool restricted, IMFDXGIDeviceManager* manager)
{
    std::vector<Candidate> found;
    for (size_t i = 0; i < types.size(); ++i) {
        IMFMediaType* type = types[i];
        GUID major = GUID_NULL;
        // The null test must come first, as the calls after it use the pointer.
        if (!type || FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, majorType) ||
            !Vorlane::MFUtils::IsUncompressedVideoSubtype(type))
            continue;
        Candidate c;
        if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &c.width, &c.height)) || c.width == 0 || c.height == 0)
            continue;
        // Both sides must pass: 642x480 goes because 642 % 4 is 2.
        if (restricted && (c.width % 4 != 0 || c.height % 4 != 0))
            continue;
        // The position in types, not in found. Skipped entries leave gaps, and callers index their
        // own list with the result.
        c.index = static_cast<int>(i);
        c.subtype = Vorlane::MFUtils::GetSubtype(type);
        c.hardware = Vorlane::MFUtils::IsGpuProcessorInputSubtype(type, manager);
        ReadFrameTime(type, c);
        found.push_back(c);
    }
    return found;
}

bool Is(const Candidate& c, REFGUID subtype) { return IsEqualGUID(c.subtype, subtype); }

// By area alone: the nearest pixel count, ties broken by subtype.
int ChooseByArea(const std::vector<Candidate>& candidates, const Request& request)
{
    const Candidate* best = nullptr;
    ULONGLONG bestDistance = 0;
    for (const Candidate& c : candidates) {
        const ULONGLONG pixels = static_cast<ULONGLONG>(c.width) * c.height;
        // Both values are unsigned, so the smaller is taken from the larger; the other way round
        // would wrap to a huge distance.
        const ULONGLONG distance = pixels > request.area ? pixels - request.area : request.area - pixels;
        // GPU support is compared before distance: a candidate with it replaces a nearer one
        // without, and not the reverse. At equal distance the requested subtype wins even over an
        // earlier equal, then RGB32, then RGB24; otherwise the earlier entry stays.
        bool wins = false;
        if (!best || c.hardware != best->hardware)
            wins = !best || c.hardware;
        else if (distance != bestDistance)
            wins = distance < bestDistance;
        else if (Is(c, request.subtype))
            wins = true;
        else if (Is(*best, MFVideoFormat_RGB32))
            wins = false;
        else if (Is(c, MFVideoFormat_RGB32))
            wins = true;
        else if (Is(*best, MFVideoFormat_RGB24))
            wins = false;
        else
            wins = Is(c, MFVideoFormat_RGB24);
        if (wins) {
            best = &c;
            bestDistance = distance;
        }
    }
    return best ? best->index : -1;
}

// a - b, saturated.
LONGLONG SignedDifference(ULONGLONG a, LONGLONG b)
{
    // Worked out in floating point because the exact result may not fit: 333333 minus the lowest
    // LONGLONG is above the highest. The comparisons include equality since the highest LONGLONG
    // may round up to 2^63 here, which the final cast could not hold.
    const long double d = static_cast<long double>(a) - static_cast<long double>(b);
    if (d >= static_cast<long double>(std::numeric_limits<LONGLONG>::max()))
        return std::numeric_limits<LONGLONG>::max();
    if (d <= static_cast<long double>(std::numeric_limits<LONGLONG>::min()))
        return std::numeric_limits<LONGLONG>::min();
    return static_cast<LONGLONG>(d);
}

// By shape, then size along the constraining side, then subtype and rate.
int ChooseByShape(std::vector<Candidate> kept, const Request& request, bool matchFrameRate)
{
    // Drops types slower than asked, but only as far as the device allows. For a request of
    // 666667, a 30 fps type (333333) sets the limit at 666667 and a 10 fps type (1000000) goes. If
    // 10 fps is the fastest on offer, the limit rises to 1000000 and those types stay. The fastest
    // type is within the limit, so this step cannot empty the list.
    if (matchFrameRate && !kept.empty()) {
        ULONGLONG fastest = kNoRate;
        for (const Candidate& c : kept)
            fastest = std::min(fastest, c.frameTime);
        // A negative time counts as 0; cast to unsigned it would become a huge limit that lets
        // every rate through.
        const ULONGLONG requested = request.frameTime > 0 ? static_cast<ULONGLONG>(request.frameTime) : 0;
        const ULONGLONG target = std::max(requested, fastest);
        std::erase_if(kept, [&](const Candidate& c) { return c.frameTime > target; });
    }
    double closest = 0;
    double closestDifference = DBL_MAX;
    bool anyShape = false;
    for (const Candidate& c : kept) {
        const double difference = std::fabs(c.Aspect() - request.aspect);
        if (difference < closestDifference) {
            closestDifference = difference;
            closest = c.Aspect();
            anyShape = true;
        }
    }
    if (!anyShape)
        return -1;
    // Measured from the nearest shape found, not from the request. Around 640x480 (1.333), 642x480
    // (1.3375) stays and 720x480 (1.5) goes.
    std::erase_if(kept, [&](const Candidate& c) { return std::fabs(c.Aspect() - closest) > 0.1; });

    LONGLONG targetWidth = 0, targetHeight = 0;
    SizeForArea(request.area, request.aspect, &targetWidth, &targetHeight);
    const Candidate* best = nullptr;
    LONGLONG bestSize = 0, bestRate = 0;
    for (const Candidate& c : kept) {
        // Types without a rate took part in finding the closest shape, but cannot be chosen.
        if (!c.hasRate)
            continue;
        // Compares widths when the request is wider than the candidate, heights otherwise. For a
        // 1280x720 request, a 640x480 candidate is judged by width: 1280 - 640 = 640.
        const LONGLONG size = request.aspect > c.Aspect() ? std::llabs(static_cast<LONGLONG>(c.width) - targetWidth)
                                                          : std::llabs(static_cast<LONGLONG>(c.height) - targetHeight);
        // Above 0 means slower than requested, below 0 faster.
        const LONGLONG rate = SignedDifference(c.frameTime, request.frameTime);
        // Rate counts only at equal GPU support and size, once the best already has the requested
        // subtype. With 666667 asked, a best at 30 fps has -333334, and 20 fps with -166667
        // replaces it. A best that is too fast does not give way to one that is too slow.
        bool wins = false;
        if (!best || c.hardware != best->hardware)
            wins = !best || c.hardware;
        else if (size != bestSize)
            wins = size < bestSize;
        else if (!Is(*best, request.subtype))
            wins = Is(c, request.subtype) || Is(c, MFVideoFormat_RGB32);
        else
            wins = bestRate != 0 && ((bestRate > 0 && rate < bestRate) || (bestRate < 0 && rate > bestRate && rate < 0));
        if (wins) {
            best = &c;
            bestSize = size;
            bestRate = rate;
        }
    }
    return best ? best->index : -1;
}

struct StandardSize {
    // Inclusive lower bound in pixels. Between 1280x1024 (1310720) and 1280x720 (921600) it is
    // their mean, 1116160. The search takes the first bound reached, so entries must run from
    // largest to smallest and end with 0.
    UINT atLeast;
    LONG width, height;
};
// Thresholds at the midpoints of neighbouring sizes' pixel counts.
constexpr StandardSize kStandardSizes[] = {
    {1116160, 1280, 1024}, {700800, 1280, 720}, {393600, 800, 600}, {204288, 640, 480},
    {89088, 352, 288},     {51072, 320, 240},   {22272, 176, 144},  {0, 160, 120},
};

} // namespace

int ChooseFormat(const std::vector<CComPtr<IMFMediaType>>& types, const Request& request, REFGUID majorType,
                 bool restricted, bool matchFrameRate, IMFDXGIDeviceManager* manager)
{
    // Filtering comes before the choice of method, so both obey the same admission rules. The
    // aspect test below is written as a negation so that NaN, which fails every comparison, also
    // goes by area.
    const std::vector<Candidate> candidates = Candidates(types, majorType, restricted, manager);
    // A shape that is not a finite positive number asks for none.
    if (!(request.aspect > 0) || !std::isfinite(request.aspect))
        return ChooseByArea(candidates, request);
    return ChooseByShape(candidates, request, matchFrameRate);
}

bool BuildDefaultMediaType(const Request& request, CMediaType& type)
{
    const StandardSize* size = &kStandardSizes[std::size(kStandardSizes) - 1];
    for (const StandardSize& s : kStandardSizes)
        if (request.area >= s.atLeast) {
            size = &s;
            break;
        }
    // The request carries Media Foundation GUIDs while the result needs the DirectShow ones, which
    // differ for RGB, so the value is translated rather than copied.
    const GUID* subtype = &MEDIASUBTYPE_RGB24;
    WORD bits = 24;
    if (IsEqualGUID(request.subtype, MFVideoFormat_RGB32)) {
        subtype = &MEDIASUBTYPE_RGB32;
        bits = 32;
    } else if (IsEqualGUID(request.subtype, MFVideoFormat_ARGB32)) {
        subtype = &MEDIASUBTYPE_ARGB32;
        bits = 32;
    }
    // Rows are padded to whole 32-bit units: 176 pixels at 24 bits are 4224 bits, or 528 bytes,
    // and 144 such rows make 76032.
    const ULONG stride = ((static_cast<ULONG>(bits) * static_cast<ULONG>(size->width) + 31) / 32) * 4;

    // Built aside, so the caller's type is untouched when the format block cannot be allocated.
    CMediaType made;
    made.SetType(&MEDIATYPE_Video);
    made.SetSubtype(subtype);
    made.SetFormatType(&FORMAT_VideoInfo);
    made.SetTemporalCompression(FALSE);
    made.SetSampleSize(stride * static_cast<ULONG>(size->height));
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(made.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info)
        return false;
    info->AvgTimePerFrame = request.frameTime;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = size->width;
    info->bmiHeader.biHeight = size->height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bits;
    info->bmiHeader.biCompression = 0; // BI_RGB
    return SUCCEEDED(type.Set(made));
}

int DvResolutionForArea(UINT area)
{
    // The limits are midpoints between the pixel counts of DvFrameSize: 720x480 and 360x240 give
    // 216000, 360x240 and 180x120 give 54000, 180x120 and 88x60 give 13440. Exactly 216000 goes to
    // the larger size, the other two limits to the smaller.
    if (area >= 216000)
        return kDvFull;
    if (area > 54000)
        return kDvHalf;
    if (area > 13440)
        return kDvQuarter;
    return kDvDc;
}

void DvFrameSize(int resolution, int* width, int* height)
{
    switch (resolution) {
    case kDvFull: *width = 720, *height = 480; break;
    case kDvHalf: *width = 360, *height = 240; break;
    case kDvQuarter: *width = 180, *height = 120; break;
    default: *width = 88, *height = 60; break;
    }
}

float RoundedFrameRate(REFERENCE_TIME frameTime)
{
    if (frameTime <= 0)
        return 0.0f;
    // Adding 0.5 before the cast rounds to nearest: 666667 gives 14.99999, then 15. The largest
    // result, for a time of 1, is 10000000, which fits an int.
    return static_cast<float>(static_cast<int>(10000000.0 / static_cast<double>(frameTime) + 0.5));
}

void SizeForArea(UINT area, double aspect, LONGLONG* width, LONGLONG* height)
{
    // The negated test also sends NaN to 0. Clamping comes before rounding because llround has no
    // defined result for infinity or values beyond 64 bits; an area times 1e308 can reach infinity
    // and ends as kLargestSide.
    auto rounded = [](double value) -> LONGLONG {
        if (!(value >= 0))
            return 0;
        return static_cast<LONGLONG>(std::llround(std::min(value, kLargestSide)));
    };
    *width = *height = 0;
    if (!(aspect > 0))
        return;
    *width = rounded(std::sqrt(static_cast<double>(area) * aspect));
    *height = rounded(std::sqrt(static_cast<double>(area) / aspect));
}

} // namespace CameraFormat
