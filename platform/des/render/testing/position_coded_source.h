#pragma once
// A source class for tests of the render engine: each video frame shows a
// 4 x 4 grid of known colours with a centre block that codes the clip id and
// the media frame number; audio is a tone, a constant level or a ramp of the
// media sample number. Every seek is kept in a journal. The variant comes
// from the name given to IFileSourceFilter::Load:
//   "video:id=3,w=320,h=240,fps=15,len=10,topdown,format=i420"
//   "audio:id=2,rate=44100,ch=1,tone=440,len=5"  (or level=N, or ramp)
// len is in seconds (0: endless); "ignorestop" runs on past the stop position.

#include "platform/dshow/source.h"
#include "platform/mmtypes/guid_define.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

MM_GUID(CLSID_PositionCodedSource, "9E4B7A10-3C52-4D8E-B1F6-0A27C9D5E384");

namespace Des::Testing {

struct CodedSetup {
    bool audio = false;
    int id = 0;
    int width = 320, height = 240;
    double fps = 15.0;
    bool topDown = false;
    GUID subtype{}; // video: RGB32 unless format= says otherwise
    int sampleRate = 44100, channels = 2;
    double toneHz = 0; // audio: a sine of amplitude kToneAmplitude,
    int level = 0;     // else a constant level,
    bool ramp = false; // else media sample number % kRampPeriod on every channel
    REFERENCE_TIME length = 10 * UNITS;
    bool ignoreStop = false;
};

inline constexpr int kToneAmplitude = 8000;
inline constexpr int kRampPeriod = 30000;
inline constexpr int kMaxCodedId = 6;

// false for a malformed name (unknown key, bad number, id beyond kMaxCodedId).
bool ParseCodedSetup(const std::wstring& name, CodedSetup& setup);

// Colours as 0xXXRRGGBB. Grid cell (column, row) of 4 x 4; the block covers
// the centre 2 x 2 cells.
std::uint32_t GridColour(int column, int row);
std::uint32_t BlockColour(int id, std::int64_t frame);
// The id and frame (mod 256) of a block colour, within a tolerance of 7 per
// channel; false for a colour that is no block colour.
bool DecodeBlock(std::uint32_t colour, int& id, int& frame);
// Draws frame of clip id into top-down 0xXXRRGGBB rows.
void DrawCodedFrame(std::uint32_t* pixels, int width, int height, std::ptrdiff_t stridePixels, int id,
                    std::int64_t frame);
// The sample of channel at media sample index.
std::int16_t CodedSample(const CodedSetup& setup, std::int64_t index, int channel);

struct SeekRecord {
    int id;
    REFERENCE_TIME start, stop;
};
// Every SetPositions on any position-coded source since the last clear.
std::vector<SeekRecord> SeekJournal();
void ClearSeekJournal();

// Makes the class creatable by CoCreateInstance. Idempotent.
void RegisterPositionCodedSource();

class PositionCodedStream;

class PositionCodedSource : public CSource, public IFileSourceFilter {
public:
    PositionCodedSource(LPUNKNOWN outer, HRESULT* hr);
    ~PositionCodedSource() override;
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    // E_INVALIDARG for a malformed name; VFW_E_ALREADY_CONNECTED (or
    // E_UNEXPECTED) for a second load.
    STDMETHODIMP Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override;

    const CodedSetup& Setup() const { return m_setup; }

private:
    CodedSetup m_setup;
    std::wstring m_name;
    PositionCodedStream* m_stream = nullptr;
};

} // namespace Des::Testing
