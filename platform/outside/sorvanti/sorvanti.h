#pragma once
// The capture filter module's class identifiers and control interfaces.
// Control operations sit at fixed positions after IUnknown's three methods;
// positions no chain calls answer E_NOTIMPL.

#include "platform/com/unknown.h"
#include "platform/mmtypes/wave_format.h"

namespace DunveyDsUtils {
class CSystemDevice;
}

namespace Sorvanti {

inline constexpr GUID CLSID_DvFilter{0xC8A02FF1, 0xC5A7, 0x4DAC, {0xB1, 0x49, 0x83, 0x08, 0xE2, 0x9C, 0x5B, 0xCB}};
inline constexpr GUID CLSID_MixedSourceFilter{
    0xBAECDE57, 0xBE6B, 0x473D, {0x88, 0x6D, 0x9D, 0x89, 0xC9, 0x7C, 0x13, 0x1B}};
inline constexpr GUID CLSID_FrameRateFilter{
    0x8BF8F224, 0x5FF1, 0x47A7, {0x8B, 0xA9, 0x1F, 0x92, 0x00, 0x14, 0x84, 0xEB}};
inline constexpr GUID CLSID_VideoFrameResizeFilter{
    0xB5E68A12, 0x81FC, 0x4D42, {0x96, 0x54, 0x76, 0x2A, 0xD4, 0x4D, 0x68, 0xE0}};
inline constexpr GUID CLSID_ForceColor32{0x341B8457, 0x1ED1, 0x46B7, {0x9B, 0xDC, 0x1D, 0xD0, 0xC0, 0xDB, 0x39, 0x5D}};
inline constexpr GUID CLSID_ForceColor24{0x826307D6, 0x1040, 0x46CE, {0xAE, 0x21, 0xEB, 0x98, 0x67, 0x1D, 0xA5, 0x04}};
inline constexpr GUID CLSID_ForceColor32a{0xB0696DFA, 0xDA12, 0x450E, {0x9D, 0x9F, 0x3B, 0x1D, 0x31, 0x21, 0x5D, 0xF4}};
inline constexpr GUID CLSID_ForceColor555{
    0xAA8D40CB, 0x4642, 0x4AE5, {0x8A, 0x69, 0x54, 0xD9, 0x7E, 0x5B, 0x2F, 0x3B}};
inline constexpr GUID CLSID_ForceColor565{
    0xCC64C488, 0x537A, 0x4A25, {0x8E, 0x6F, 0x21, 0xC8, 0x34, 0xF7, 0x17, 0xAA}};
inline constexpr GUID CLSID_ForceColor8{0xFEF8C4FB, 0xF6B6, 0x449D, {0x97, 0xCD, 0xC5, 0x53, 0x94, 0xEA, 0x25, 0xE8}};
inline constexpr GUID CLSID_ForceAudio{0x606F855D, 0xE415, 0x4A86, {0xB3, 0xD7, 0x6B, 0xC7, 0xC2, 0x97, 0x19, 0xDE}};

// Positions are noted as the chains count them (1 = first after IUnknown).
struct IDvFilterControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetDevice(const DunveyDsUtils::CSystemDevice* device) = 0; // 1
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWantVideo(int want) = 0; // 3: 0 gives no video output
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetResolution(int resolution) = 0; // 5: 1000-1003
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrameRate(float rate) = 0; // 7
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWantAudio(const WAVEFORMATEX* format) = 0; // 9
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAudioFlags(int flags) = 0; // 13: recorded only
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectFrontEnd() = 0; // 16
    virtual HRESULT STDMETHODCALLTYPE PrepareAudio() = 0;    // 17: before audio is asked of a built filter
};

struct IMixedSourceControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetDevice(const DunveyDsUtils::CSystemDevice* device) = 0; // 1
    virtual HRESULT STDMETHODCALLTYPE GetDevice(DunveyDsUtils::CSystemDevice* device) = 0;       // 2: a copy
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWantVideo(float rate, int width, int height, int flags) = 0; // 4
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetWantAudio(const WAVEFORMATEX* format) = 0; // 6
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectFrontEnd() = 0; // 13
};

struct IFrameRateControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetTargetFrameRate(float rate) = 0; // 1: <= 0 E_INVALIDARG
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
    // 3: times within tolerance (100 ns) of the grid are snapped to it; < 0
    // keeps the times as they come.
    virtual HRESULT STDMETHODCALLTYPE SetSyncSampleTimes(LONGLONG tolerance) = 0;
};

struct IVideoFrameResizeControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInterpolationMode(int mode) = 0; // 5
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRotateFlipType(int type) = 0; // 7: 0-7, also while running
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPixelFormat(int format) = 0; // 9: 0x22009 or 0x21808
};

struct IForceAudioControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) = 0; // 1
    virtual HRESULT STDMETHODCALLTYPE SetOption(int option) = 0;                 // 2: on converts to the format
};

// One crossbar on the way to a capture card: the crossbar filter's
// DevicePath and the routes to set on it (pin indices; -1: none).
struct CrossbarRoute {
    const wchar_t* devicePath;
    long videoIn, videoOut, audioIn, audioOut;
};

// The system's device records, read only through functions its record code
// installs once; the module cannot include the record's type. clone gives a
// new record (freed by destroy); crossbar fills the route of the record's
// crossbar at level (0: the card's own, 1: the one feeding it, ...) and says
// false past the last (it may be null: records without crossbars).
struct DeviceRecordFunctions {
    const wchar_t* (*devicePath)(const DunveyDsUtils::CSystemDevice* device);
    const wchar_t* (*friendlyName)(const DunveyDsUtils::CSystemDevice* device);
    unsigned (*flags)(const DunveyDsUtils::CSystemDevice* device);
    bool (*copy)(const DunveyDsUtils::CSystemDevice* from, DunveyDsUtils::CSystemDevice* to);
    DunveyDsUtils::CSystemDevice* (*clone)(const DunveyDsUtils::CSystemDevice* device);
    void (*destroy)(DunveyDsUtils::CSystemDevice* device);
    bool (*crossbar)(const DunveyDsUtils::CSystemDevice* device, int level, CrossbarRoute* route);
};
// Installs once; later calls are ignored (false).
bool InstallDeviceRecordFunctions(const DeviceRecordFunctions& functions);
// Null until installed.
const DeviceRecordFunctions* DeviceRecords();

} // namespace Sorvanti

COM_DECLARE_IID(Sorvanti::IDvFilterControl, "{40CC04BC-6B28-11DE-B6FE-005056C00008}")
COM_DECLARE_IID(Sorvanti::IMixedSourceControl, "{40CC04C3-6B28-11DE-B6FE-005056C00008}")
COM_DECLARE_IID(Sorvanti::IFrameRateControl, "{40CC04C1-6B28-11DE-B6FE-005056C00008}")
COM_DECLARE_IID(Sorvanti::IVideoFrameResizeControl, "{40CC04BD-6B28-11DE-B6FE-005056C00008}")
COM_DECLARE_IID(Sorvanti::IForceAudioControl, "{40CC04C2-6B28-11DE-B6FE-005056C00008}")
