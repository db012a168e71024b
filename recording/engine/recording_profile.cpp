/*
 * Reads the settings of an XML recording profile and hands them to a capture through the capture
 * engine's calls: frame rate, key frames and screen codec first, then the microphone and
 * system-sound formats. ApplyRecordingProfile picks the text, the built-in one unless a test has
 * installed another, and ApplyRecordingProfileText parses and applies it. A missing or empty
 * element leaves the capture's own setting in place. The audio steps build on one another, so the
 * first that cannot go on ends the work and the later ones are not done.
 */
#include "recording/engine/recording_profile.h"

#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"
#include "recording/audio/audio_format_request.h"
#include "recording/engine/capture_engine.h"

#include <algorithm>
#include <cwchar>
#include <log4cxx/logger.h>
#include <mutex>
#include <string>

namespace {

log4cxx::LoggerPtr RecordingProfileLog() { return log4cxx::Logger::getLogger("recording.engine.RecordingProfile"); }

const wchar_t kProfile[] =
    L"<recordingProfile><pcSettings><screenCodecType>qvx2</screenCodecType><screenFrameRate>15</screenFrameRate>"
    L"<screenKeyFrameRate>100</screenKeyFrameRate><useAutoDetectSettings>0</useAutoDetectSettings>"
    L"<audioEnable>1</audioEnable><audioCodec>IMA ADPCM</audioCodec><audioSampleRate>22050</audioSampleRate>"
    L"<audioNumChannels>1</audioNumChannels><audioBitRate>11100</audioBitRate><audioBitDepth>4</audioBitDepth>"
    L"<cameraEnable>0</cameraEnable><cameraFrameRate>0</cameraFrameRate>"
    L"<cameraProfile>System.Data.DataRowView</cameraProfile><cameraVideoWidth>320</cameraVideoWidth>"
    L"<cameraVideoHeight>240</cameraVideoHeight></pcSettings><macSettings>"
    L"<screenCodecType>Vorlane Lumidex</screenCodecType><screenFrameRate>15</screenFrameRate>"
    L"<screenKeyFrameRate>100</screenKeyFrameRate><adjustScreenCaptureRate>0</adjustScreenCaptureRate>"
    L"<useAutoDetectSettings>0</useAutoDetectSettings><audioEnable>1</audioEnable><audioCodec>AAC</audioCodec>"
    L"<audioSampleRate>22050</audioSampleRate><audioNumChannels>1</audioNumChannels><audioBitRate>0</audioBitRate>"
    L"<audioBitDepth>0</audioBitDepth><cameraEnable>0</cameraEnable><cameraFrameRate>0</cameraFrameRate>"
    L"<cameraCodec>Apple Planar RGB</cameraCodec><cameraVideoWidth>320</cameraVideoWidth>"
    L"<cameraVideoHeight>240</cameraVideoHeight></macSettings></recordingProfile>";

std::mutex g_mutex;
// Guarded by g_mutex; while it is empty, kProfile applies.
CString g_testProfile;

// Text that does not start with a number gives 0, and anything after the digits is ignored.
long Decimal(const CString& text) { return std::wcstol(text.GetString(), nullptr, 10); }

// Limits the number before it is narrowed to a WORD, so that "40000" becomes 32767 and "-5"
// becomes 0 instead of wrapping.
WORD Clamped(const CString& text) { return static_cast<WORD>(std::clamp<long>(Decimal(text), 0, 32767)); }

// Looks under pcSettings alone, so a change to macSettings has no effect on the capture. Callers
// take an empty result to mean that the profile does not set the value.
CString Value(XmlParsing::CXmlParser& parser, const char* element)
{
    CString value;
    parser.GetValue(CString(L"/recordingProfile/pcSettings/") + Win32::FromUtf8(element) + L"/text()", value);
    return value;
}

} // namespace

const wchar_t* BuiltInRecordingProfile() { return kProfile; }

void ApplyRecordingProfile(HBRSOCAPTURE h, int& microphoneBits)
{
    CString profile;
    {
        // The lock covers just the copy; parsing and the engine calls run without it.
        std::lock_guard<std::mutex> lock(g_mutex);
        profile = g_testProfile;
    }
    ApplyRecordingProfileText(h, profile.IsEmpty() ? CString(kProfile) : profile, microphoneBits);
}

void ApplyRecordingProfileText(HBRSOCAPTURE h, const CString& profile, int& microphoneBits)
{
    const CaptureEngineCalls& brso = CaptureEngine();
    XmlParsing::CXmlParser parser;
    // Nothing has been set on h yet, so a malformed text leaves the capture and microphoneBits
    // exactly as they were.
    if (!parser.LoadXml(profile)) {
        LOG4CXX_ERROR(RecordingProfileLog(), "ApplyRecordingProfile(): The recording profile is not well-formed; defaults kept");
        return;
    }
    CString value = Value(parser, "screenFrameRate");
    if (!value.IsEmpty())
        brso.BrsoSetCaptureFrameRate(h, static_cast<DWORD>(Decimal(value)), 1, 1);
    value = Value(parser, "screenKeyFrameRate");
    if (!value.IsEmpty())
        brso.BrsoSetAviKeyframeRate(h, static_cast<DWORD>(Decimal(value)));
    value = Value(parser, "screenCodecType");
    if (!value.IsEmpty()) {
        const std::string codec = Win32::ToUtf8(value);
        // Counts UTF-8 bytes; a longer name is accepted, but just its first four bytes form the
        // code.
        if (codec.size() >= 4) {
            // The step through unsigned char stops a byte above 0x7F from being sign-extended over
            // the rest of the code.
            const auto byte = [&](std::size_t i) { return static_cast<DWORD>(static_cast<unsigned char>(codec[i])); };
            // The first character lands in the lowest byte: "qvx2" (71 76 78 32 in hex) gives
            // 0x32787671.
            brso.BrsoSetAviVideoCodec(h, byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
        } else {
            LOG4CXX_ERROR(RecordingProfileLog(), "ApplyRecordingProfile(): The screen codec \"" << codec
                                     << "\" is no four-character code; the codec is left as it is");
        }
    }
    brso.BrsoSetCapture32BitAs24Bit(h, 1);

    value = Value(parser, "audioEnable");
    if (value.IsEmpty())
        return;
    // Only the exact text "1" turns the microphone on; "yes" or "0" switches the audio source off
    // and skips both formats.
    if (value != L"1") {
        brso.BrsoSetAudioSource(h, 0);
        return;
    }
    const CString codec = Value(parser, "audioCodec");
    if (codec.IsEmpty())
        return;
    AudioFormatRequest microphone;
    microphone.codecName = codec;
    // The codec name steers the search, not this tag: with the built-in profile the format found
    // is tagged IMA ADPCM.
    microphone.requested.wFormatTag = WAVE_FORMAT_PCM;
    if (!(value = Value(parser, "audioSampleRate")).IsEmpty())
        microphone.requested.nSamplesPerSec = static_cast<DWORD>(Decimal(value));
    if (!(value = Value(parser, "audioNumChannels")).IsEmpty())
        microphone.requested.nChannels = Clamped(value);
    if (!(value = Value(parser, "audioBitDepth")).IsEmpty())
        microphone.requested.wBitsPerSample = Clamped(value);
    if (!(value = Value(parser, "audioBitRate")).IsEmpty())
        microphone.requested.nAvgBytesPerSec = static_cast<DWORD>(Decimal(value));
    // Without a match the microphone format, microphoneBits and the system-sound format all keep
    // their earlier values.
    if (!FindAudioFormat(microphone, AudioFormatMatch::Engine)) {
        LOG4CXX_DEBUG(RecordingProfileLog(), "ApplyRecordingProfile(): No installed codec offers the microphone format");
        return;
    }
    // Taken from the format found, not from the request, because the codec decides it in the end.
    microphoneBits = microphone.Result()->wBitsPerSample;
    brso.BrsoSetAviAudioFormat(h, microphone.Result());

    AudioFormatRequest system;
    system.codecName = L"IMA ADPCM";
    system.requested.wFormatTag = WAVE_FORMAT_PCM;
    system.requested.nSamplesPerSec = 22050;
    system.requested.nChannels = 1;
    system.requested.wBitsPerSample = 16;
    // One channel of 16 bits makes 2 bytes a block, and 22050 blocks a second make the 44100 bytes
    // below; the three must change together.
    system.requested.nBlockAlign = 2;
    system.requested.nAvgBytesPerSec = 44100;
    FindAudioFormat(system, AudioFormatMatch::Engine);
    brso.BrsoSetSystemAudioFormat(h, system.Result());
}

namespace RecordingProfileTesting {

void UseProfileText(const CString& profile)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_testProfile = profile;
}

} // namespace RecordingProfileTesting
