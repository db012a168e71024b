#pragma once
// Choosing a camera format: the type of a device's list nearest to a
// requested size, shape, rate and subtype; the RGB type used when a device
// offers nothing usable; and the DV decoder settings for a requested size.

#include "platform/com/comptr.h"
#include "platform/dshow/media_type.h"
#include "platform/mf/mfapi.h"

#include <vector>

struct IMFDXGIDeviceManager;

namespace CameraFormat {

// One format request of a camera configuration.
struct Request {
    UINT area = 0;                     // width x height
    double aspect = -1.0;              // width / height; not above 0: any shape
    REFERENCE_TIME frameTime = 0;      // 100-ns units
    GUID subtype = GUID_NULL;          // GUID_NULL: none
};

// The index of the type chosen for the request, or -1. Candidates are of
// majorType, uncompressed, with a frame size (sides multiples of 4 when
// restricted); those the GPU video processor takes as input (with manager)
// come first. Null entries are skipped.
int ChooseFormat(const std::vector<CComPtr<IMFMediaType>>& types, const Request& request, REFGUID majorType,
                 bool restricted, bool matchFrameRate, IMFDXGIDeviceManager* manager);

// The standard size nearest to the area, as RGB32 or ARGB32 when asked for
// (Media Foundation subtypes), else RGB24, in a video-info block with the
// request's time per frame. False when memory runs out.
bool BuildDefaultMediaType(const Request& request, CMediaType& type);

// DV decoder resolutions.
enum DvResolution { kDvFull = 1000, kDvHalf = 1001, kDvQuarter = 1002, kDvDc = 1003 };
int DvResolutionForArea(UINT area);
// The picture size a DV decoder resolution gives (DC for any other code).
void DvFrameSize(int resolution, int* width, int* height);

// 10000000 / frameTime rounded to a whole number; 0 for a time not above 0.
float RoundedFrameRate(REFERENCE_TIME frameTime);
// round(sqrt(area x aspect)) and round(sqrt(area / aspect)), clamped to
// what a frame side can be; 0 for an aspect not above 0.
void SizeForArea(UINT area, double aspect, LONGLONG* width, LONGLONG* height);

} // namespace CameraFormat
