#pragma once
// A camera configuration: the capture device of a video source and the
// formats it is to deliver, one for the camera as the main picture and one
// for it as a picture-in-picture ("main" selects). Formats are chosen among
// the device's Media Foundation types, else its DirectShow ones, else a
// default RGB type; a DV camcorder gets DV decoder settings instead.

#include "media/capture/resolution_restrictions.h"
#include "media/devices/media_src_config.h"

#include "platform/com/comptr.h"
#include "platform/dshow/media_type.h"
#include "platform/mf/mfapi.h"

#include <vector>

struct IMFDXGIDeviceManager;
struct IGraphBuilder;
struct IBaseFilter;

namespace CameraFormat {
struct Request;
}

struct ICameraConfig {
    virtual ~ICameraConfig() = default;
    // An independent copy; null when out of memory.
    virtual ICameraConfig* Clone() const = 0;
    virtual void SetDXGIDeviceManager(IUnknown* manager) = 0;
    virtual const DunveyDsUtils::CSystemDevice* GetDevice() const = 0;
    // The chosen format's rate (the DV rate for DV), rounded.
    virtual bool GetFrameRate(float* fps, bool main) const = 0;
    virtual bool GetFrameSize(int* width, int* height, bool main) const = 0;
    // E_UNEXPECTED before a format was chosen.
    virtual HRESULT GetMFMediaType(IMFMediaType** type, bool main) const = 0;
    virtual bool GetMediaType(CMediaType* type, bool main) const = 0;
    virtual int GetRotateFlip() const = 0;
    virtual bool GetRequestedFrameRate(float* fps, bool main) const = 0;
    // False while any shape is requested.
    virtual bool GetRequestedFrameSize(int* width, int* height, bool main) const = 0;
    virtual bool IsDvDevice() const = 0;
    // Takes a present device and chooses both formats; false (and reset)
    // when either fails.
    virtual bool SetDevice(const DunveyDsUtils::CSystemDevice* device) = 0;
    virtual bool SetRotateFlip(int rotateFlip) = 0;
};

class CCameraConfig : public CMediaSrcConfig, public ICameraConfig {
public:
    // restrictions: borrowed, outlives the configuration. Without a section
    // nothing is remembered in the profile.
    explicit CCameraConfig(IResolutionRestrictions* restrictions);
    CCameraConfig(IResolutionRestrictions* restrictions, const CString& section);
    CCameraConfig(const CCameraConfig& other) = default;
    CCameraConfig& operator=(const CCameraConfig& other) = delete;
    // Saves the rotation, then (the base) the device.
    ~CCameraConfig() override;

    // ICameraConfig
    ICameraConfig* Clone() const override;
    void SetDXGIDeviceManager(IUnknown* manager) override;
    const DunveyDsUtils::CSystemDevice* GetDevice() const override { return CMediaSrcConfig::GetDevice(); }
    bool GetFrameRate(float* fps, bool main) const override;
    bool GetFrameSize(int* width, int* height, bool main) const override;
    HRESULT GetMFMediaType(IMFMediaType** type, bool main) const override;
    bool GetMediaType(CMediaType* type, bool main) const override;
    int GetRotateFlip() const override { return m_nRotateFlipType; }
    bool GetRequestedFrameRate(float* fps, bool main) const override;
    bool GetRequestedFrameSize(int* width, int* height, bool main) const override;
    bool IsDvDevice() const override { return CMediaSrcConfig::IsDvDevice(); }
    bool SetDevice(const DunveyDsUtils::CSystemDevice* device) override;
    bool SetRotateFlip(int rotateFlip) override;

    // Resets the device, the chosen types, the DV settings and the rotation;
    // keeps the requests, the kept Media Foundation types and the device manager.
    bool ResetDevice() override { return Reset(); }
    bool Reset();

    // Chooses both formats for the device (Media Foundation, else
    // DirectShow); with save, the rotation is saved after a success.
    bool QueryCapabilities(bool save);
    // Null subtypes are GUID_NULL, null times keep the stored ones. Equal
    // requests change nothing; others choose the formats again.
    void SetRequestedFormats(UINT mainArea, const GUID* mainSubtype, const REFERENCE_TIME* mainFrameTime,
                             UINT pipArea, const GUID* pipSubtype, const REFERENCE_TIME* pipFrameTime,
                             bool matchFrameRate, double mainAspect, double pipAspect);
    // Null values keep the stored ones; any subtype, any shape, no rate matching.
    void SetRequestedAreas(const UINT* mainArea, const REFERENCE_TIME* mainFrameTime, const UINT* pipArea,
                           const REFERENCE_TIME* pipFrameTime);
    // YUY2 of that size for both formats, rates matched.
    void SetYuy2Format(UINT width, UINT height, const REFERENCE_TIME* frameTime);

    const CString& GetDisplayName() const { return m_device.m_strDisplayName; }
    REFERENCE_TIME GetFrameRateTolerance() const { return m_rtFrameRateTolerance; }
    bool GetDvSettings(float* fps, int* dvResolution, bool main) const;
    // Chooses the format again on the capture pin of the filter in the
    // graph and sets it (the pin must be stopped).
    bool ApplyFormatToFilter(IGraphBuilder** graph, IBaseFilter** captureFilter, bool main);

    std::int32_t m_nRotateFlipType = 0;
    UINT m_nMainArea = 480000;
    double m_dMainAspect = -1.0;
    GUID m_guidMainSubtype = GUID_NULL;
    REFERENCE_TIME m_rtMainFrameTime = 1000000;
    UINT m_nPipArea = 76800;
    double m_dPipAspect = -1.0;
    GUID m_guidPipSubtype = GUID_NULL;
    REFERENCE_TIME m_rtPipFrameTime = 666667;
    CMediaType m_mtMain;
    CMediaType m_mtPip;
    CComPtr<IMFMediaType> m_pMainMFType;
    CComPtr<IMFMediaType> m_pPipMFType;
    std::int32_t m_nMainDvResolution = 0;
    std::int32_t m_nPipDvResolution = 0;
    float m_flMainDvFrameRate = 0;
    float m_flPipDvFrameRate = 0;
    // Handed to the frame-rate filter's sample timing; owners set it.
    REFERENCE_TIME m_rtFrameRateTolerance = 1000000;
    bool m_bMatchFrameRate = true;
    IResolutionRestrictions* m_pRestrictions = nullptr;
    CComPtr<IMFDXGIDeviceManager> m_pDxgiDeviceManager;

private:
    CameraFormat::Request RequestOf(bool main) const;
    bool Restricted() const;
    const CMediaType& Chosen(bool main) const { return main ? m_mtMain : m_mtPip; }

    bool ProbeMediaFoundation();
    bool KeepMediaFoundationChoice(const std::vector<CComPtr<IMFMediaType>>& types, bool main);
    bool ProbeDirectShow();
    bool ChooseDirectShowFormat(IBaseFilter* filter, bool main);
    bool ComputeDvSettings();
    bool LoadRotation();
    bool SaveRotation();
};
