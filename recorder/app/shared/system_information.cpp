/*
 * Builds a plain-text system report by appending one section after another to a single CString:
 * system version, display, wave devices, audio compression, video codecs, screen codec. The
 * helpers for the display driver and the screen codec add nothing when their source is missing, so
 * a report comes out even where some queries fail. The variant decides two things: whether audio
 * codecs are listed, and which words mark a video codec that would not open.
 */
#include "recorder/app/shared/system_information.h"

#include "platform/audio/mmsystem.h"
#include "platform/audio/msacm.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/paint.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/folders.h"
#include "platform/win32/private_profile.h"
#include "platform/win32/system_info.h"
#include "platform/win32/version_resource.h"

#include <string>
#include <vector>

namespace {

// Platform 1 is the Windows 95 line and 2 the NT line. A version not listed under 2, such as 6.1,
// gives an empty name; the caller still prints its numbers.
CString SystemName(const OSVERSIONINFOW& version)
{
    switch (version.dwPlatformId) {
    case 1:
        return version.dwMinorVersion == 0 ? L"Windows 95" : version.dwMinorVersion == 10 ? L"Windows 98" : L"Windows";
    case 2:
        if (version.dwMajorVersion == 4)
            return L"Windows NT";
        if (version.dwMajorVersion == 5 && version.dwMinorVersion == 0)
            return L"Windows 2000";
        if (version.dwMajorVersion == 5 && version.dwMinorVersion == 1)
            return L"Windows XP";
        return CString();
    default:
        return L"OS Platform unknown";
    }
}

// Depths up to 8 bits are given as a count of colours, 8 giving 1 << 8 = 256; a depth with no case
// of its own, such as 32, is shown as "32 bit".
CString DisplayColors(int bits)
{
    switch (bits) {
    case 1:
    case 4:
    case 8: {
        CString text;
        text.Format(L"%d", 1 << bits);
        return text;
    }
    case 16:
        return L"65K";
    case 24:
        return L"16.7M";
    default: {
        CString text;
        text.Format(L"%d bit", bits);
        return text;
    }
    }
}

// A FOURCC as its four characters.
CString FourCC(DWORD code)
{
    CString text;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character: 0x63646976 gives 0x76, 0x69, 0x64, 0x63, which
        // reads "vidc". A zero byte becomes a space, keeping the result four characters long.
        const wchar_t c = static_cast<wchar_t>((code >> (8 * i)) & 0xFF);
        text += c == 0 ? L' ' : c;
    }
    return text;
}

// Called back by acmDriverEnum for each driver; instance carries the address of the caller's
// CString. A driver whose details cannot be read is left out, and TRUE keeps the enumeration
// going.
BOOL AddAudioCodec(HACMDRIVERID driver, DWORD_PTR instance, DWORD)
{
    auto& text = *reinterpret_cast<CString*>(instance);
    ACMDRIVERDETAILSW details{};
    details.cbStruct = sizeof details;
    if (acmDriverDetailsW(driver, &details, 0) == MMSYSERR_NOERROR) {
        text += details.szLongName;
        text.AppendFormat(L"  Version %u.%.2u.%0.4u", details.vdwDriver >> 24, (details.vdwDriver >> 16) & 0xFF,
                          details.vdwDriver & 0xFFFF);
        text += L"\r\n";
    }
    return TRUE;
}

void AppendVideoCodecs(CString& text, const wchar_t* cannotLoad)
{
    text += L"Video Codecs:\r\n";
    ICINFO info{};
    for (DWORD i = 0; ICInfo(0, i, &info); ++i) {
        // Handlers up to 256 are taken as numbers rather than four characters and printed in
        // decimal: 1 gives "0001".
        if (info.fccHandler < 257)
            text += FourCC(info.fccType) + L"." + [&] {
                CString n;
                n.Format(L"%04u", info.fccHandler);
                return n;
            }();
        else
            text += FourCC(info.fccType) + L"." + FourCC(info.fccHandler);
        if (info.fccType == ICTYPE_VIDEO || info.fccType == MAKEFOURCC('a', 'u', 'd', 'c')) {
            // Starts from the enumerated entry, so the name and driver fields hold defined values
            // even if the codec does not open. The description stays at cannotLoad unless both
            // ICOpen and ICGetInfo succeed.
            ICINFO details = info;
            CString description = cannotLoad;
            if (HIC codec = ICOpen(info.fccType, info.fccHandler, ICMODE_QUERY)) {
                if (ICGetInfo(codec, &details, sizeof details))
                    description = details.szDescription;
                ICClose(codec);
            }
            text.AppendFormat(L" %ls\t%ls\t%ls", details.szName, description.GetString(), details.szDriver);
        }
        text += L"\r\n";
        info = ICINFO{};
    }
}

CString KnownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return CString();
    return path;
}

void AppendDisplayDriver(CString& text)
{
    const CString windows = KnownFolder(CSIDL_WINDOWS);
    if (windows.IsEmpty())
        return;
    // Room for 19 characters and the terminator; a longer name is cut, "Standard VGA Adapter" to
    // "Standard VGA Adapte".
    wchar_t driver[20] = {};
    GetPrivateProfileStringW(L"boot.description", L"display.drv", L"", driver, 20,
                             (windows + L"/system.ini").GetString());
    if (driver[0])
        text += CString(L"Display Driver: ") + driver + L"\r\n";
}

// value points into block, so the text is copied out as a CString. A name that is absent gives an
// empty string, which leaves its tab-separated column blank.
CString VersionText(const std::vector<unsigned char>& block, const CString& prefix, const wchar_t* name)
{
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), (prefix + name).GetString(), &value, &length) || !value)
        return CString();
    return static_cast<const wchar_t*>(value);
}

// The screen codec's component of the system's media player, when present.
void AppendScreenCodecVersion(CString& text)
{
    const CString system = KnownFolder(CSIDL_SYSTEM);
    if (system.IsEmpty())
        return;
    const CString path = system + L"/Quicktime/VorlaneLumidex.qtx";
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.GetString(), &handle);
    if (size == 0)
        return;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.GetString(), handle, size, block.data()))
        return;
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
        return;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    CString prefix = L"\\StringFileInfo\\040904b0\\";
    // The first language and code page pair names the string table: 0x0409 and 0x04b0 give
    // "040904b0", which is also the fallback when the block lists no translation. fixed was taken
    // earlier because value is overwritten here.
    if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && value && length >= 4) {
        const auto* translation = static_cast<const WORD*>(value);
        prefix.Format(L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    }
    text += VersionText(block, prefix, L"OriginalFilename") + L"\t" + VersionText(block, prefix, L"InternalName") +
            L"\t" + VersionText(block, prefix, L"FileDescription") + L"\t" + path + L" (Version: ";
    // Each half holds two 16-bit parts: MS 0x00030001 and LS 0x0004000F print as 3.1.4.15.
    text.AppendFormat(L"%u.%u.%u.%u)\r\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                      fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
}

} // namespace

CString BuildSystemInformation(SystemInformationVariant variant)
{
    CString text = L"\r\nSystem Information:\r\n";
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version)) {
        text += SystemName(version);
        text.AppendFormat(L" %u.%u Build %u ", version.dwMajorVersion, version.dwMinorVersion,
                          version.dwBuildNumber & 0xFFFF);
        text += version.szCSDVersion;
        text += L"\r\n";
    }

    AppendDisplayDriver(text);
    if (HDC screen = GetDC(nullptr)) {
        text += L"Display Colors: " + DisplayColors(GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES));
        text += L"\r\n";
        ReleaseDC(nullptr, screen);
    }

    const UINT outputs = waveOutGetNumDevs();
    text.AppendFormat(L"WaveOut Devices: %d\r\n", static_cast<int>(outputs));
    for (UINT i = 0; i < outputs; ++i) {
        WAVEOUTCAPSW caps{};
        if (waveOutGetDevCapsW(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            text.AppendFormat(L"WaveOut Driver: %ls(version %u.%u)\r\n", caps.szPname,
                              (caps.vDriverVersion >> 8) & 0xFF, caps.vDriverVersion & 0xFF);
    }
    const UINT inputs = waveInGetNumDevs();
    text.AppendFormat(L"WaveIn Devices: %d\r\n", static_cast<int>(inputs));
    // Every output device is queried above, but of the inputs only device 0, which exists only
    // when the count is above zero.
    if (inputs > 0) {
        WAVEINCAPSW caps{};
        if (waveInGetDevCapsW(0, &caps, sizeof caps) == MMSYSERR_NOERROR)
            text.AppendFormat(L"WaveIn Driver: %ls(version %u.%u)\r\n", caps.szPname,
                              (caps.vDriverVersion >> 8) & 0xFF, caps.vDriverVersion & 0xFF);
    }
    const DWORD acm = acmGetVersion();
    text.AppendFormat(L"ACM version %d.%.02d\r\n\r\n", static_cast<int>(acm >> 24), static_cast<int>((acm >> 16) & 0xFF));

    if (variant == SystemInformationVariant::Recorder) {
        text += L"Audio Codecs:\r\n";
        // Collected apart from the report, so a failing enumeration cannot leave half a list in
        // front of the error line.
        CString codecs;
        if (acmDriverEnum(AddAudioCodec, reinterpret_cast<DWORD_PTR>(&codecs), 0) == MMSYSERR_NOERROR)
            text += codecs;
        else
            text += L"Unable to enumerate audio codecs\r\n";
        text += L"\r\n";
    }
    AppendVideoCodecs(text,
                      variant == SystemInformationVariant::Plugin ? L"---Could not Load---" : L"<Can't Load>");
    AppendScreenCodecVersion(text);
    return text;
}
