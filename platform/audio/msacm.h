/*
 * Walks from drivers to formats in steps. acmDriverEnum hands a HACMDRIVERID to its callback,
 * acmDriverOpen turns that id into a HACMDRIVER, and the tag and format enumerations work on the
 * open driver until acmDriverClose. The caller owns the detail structures and the format buffer.
 */
#pragma once
// The audio compression manager, for enumeration: its drivers, their format
// tags and formats, and the largest format size. No stream conversion.

#include "platform/audio/mmsystem.h"
#include "platform/mmtypes/fourcc.h"

// An id names a driver and an open handle is an instance of it. Their separate incomplete types
// make the compiler refuse one for the other, while HACMOBJ, a void pointer, takes either.
struct HACMDRIVERID__;
using HACMDRIVERID = HACMDRIVERID__*;
using LPHACMDRIVERID = HACMDRIVERID*;
struct HACMDRIVER__;
using HACMDRIVER = HACMDRIVER__*;
using LPHACMDRIVER = HACMDRIVER*;
using HACMOBJ = void*;
using HICON = struct HICON__*;

// These share MMRESULT with the wave errors from 32 and the mixer errors from 1024, so the bases
// must stay apart: ACMERR_CANCELED is 512 + 3 = 515.
#define ACMERR_BASE 512u
#define ACMERR_NOTPOSSIBLE (ACMERR_BASE + 0)
#define ACMERR_BUSY (ACMERR_BASE + 1)
#define ACMERR_UNPREPARED (ACMERR_BASE + 2)
#define ACMERR_CANCELED (ACMERR_BASE + 3)

#define ACMDRIVERDETAILS_SUPPORTF_CODEC 0x00000001ul
#define ACMDRIVERDETAILS_SUPPORTF_CONVERTER 0x00000002ul
#define ACMDRIVERDETAILS_SUPPORTF_FILTER 0x00000004ul
#define ACMDRIVERDETAILS_SUPPORTF_HARDWARE 0x00000008ul
#define ACMDRIVERDETAILS_SUPPORTF_ASYNC 0x00000010ul
#define ACMDRIVERDETAILS_SUPPORTF_LOCAL 0x40000000ul
#define ACMDRIVERDETAILS_SUPPORTF_DISABLED 0x80000000ul

#define ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC MAKEFOURCC('a', 'u', 'd', 'c')

// Counts of characters with the terminator, not bytes: 32 hold a name of 31, and take 128 bytes
// with the 4-byte WCHAR.
#define ACMDRIVERDETAILS_SHORTNAME_CHARS 32
#define ACMDRIVERDETAILS_LONGNAME_CHARS 128
#define ACMDRIVERDETAILS_COPYRIGHT_CHARS 80
#define ACMDRIVERDETAILS_LICENSING_CHARS 128
#define ACMDRIVERDETAILS_FEATURES_CHARS 512
#define ACMFORMATTAGDETAILS_FORMATTAG_CHARS 48
#define ACMFORMATDETAILS_FORMAT_CHARS 128

// Asked of acmMetrics before acmFormatEnumW, to size the buffer behind pwfx.
#define ACM_METRIC_MAX_SIZE_FORMAT 50u

#define ACM_FORMATENUMF_WFORMATTAG 0x00010000ul

// Member order and array lengths fix the layout, and cbStruct must be this structure's sizeof, set
// by the caller before the call.
struct ACMDRIVERDETAILSW {
    DWORD cbStruct;
    FOURCC fccType;
    FOURCC fccComp;
    WORD wMid;
    WORD wPid;
    DWORD vdwACM;
    DWORD vdwDriver;
    DWORD fdwSupport;
    DWORD cFormatTags;
    DWORD cFilterTags;
    HICON hicon;
    WCHAR szShortName[ACMDRIVERDETAILS_SHORTNAME_CHARS];
    WCHAR szLongName[ACMDRIVERDETAILS_LONGNAME_CHARS];
    WCHAR szCopyright[ACMDRIVERDETAILS_COPYRIGHT_CHARS];
    WCHAR szLicensing[ACMDRIVERDETAILS_LICENSING_CHARS];
    WCHAR szFeatures[ACMDRIVERDETAILS_FEATURES_CHARS];
};
using LPACMDRIVERDETAILSW = ACMDRIVERDETAILSW*;

struct ACMFORMATTAGDETAILSW {
    DWORD cbStruct;
    DWORD dwFormatTagIndex;
    DWORD dwFormatTag;
    DWORD cbFormatSize;
    DWORD fdwSupport;
    DWORD cStandardFormats;
    WCHAR szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};
using LPACMFORMATTAGDETAILSW = ACMFORMATTAGDETAILSW*;

struct ACMFORMATDETAILSW {
    DWORD cbStruct;
    DWORD dwFormatIndex;
    DWORD dwFormatTag;
    DWORD fdwSupport;
    // A format may carry cbSize extra bytes behind its WAVEFORMATEX, so cbwfx gives the whole
    // buffer's size in bytes, which can exceed sizeof(WAVEFORMATEX).
    LPWAVEFORMATEX pwfx;
    DWORD cbwfx;
    WCHAR szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};
using LPACMFORMATDETAILSW = ACMFORMATDETAILSW*;

// A callback returning FALSE ends its enumeration.
using ACMDRIVERENUMCB = BOOL (*)(HACMDRIVERID hadid, DWORD_PTR dwInstance, DWORD fdwSupport);
using ACMFORMATTAGENUMCBW = BOOL (*)(HACMDRIVERID hadid, LPACMFORMATTAGDETAILSW paftd, DWORD_PTR dwInstance,
                                     DWORD fdwSupport);
using ACMFORMATENUMCBW = BOOL (*)(HACMDRIVERID hadid, LPACMFORMATDETAILSW pafd, DWORD_PTR dwInstance,
                                  DWORD fdwSupport);

DWORD acmGetVersion();
// dwInstance reaches the callback as given, which lets a plain function pointer find its caller's
// state.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum);
MMRESULT acmDriverDetailsW(HACMDRIVERID hadid, LPACMDRIVERDETAILSW padd, DWORD fdwDetails);
MMRESULT acmDriverOpen(LPHACMDRIVER phad, HACMDRIVERID hadid, DWORD fdwOpen);
MMRESULT acmDriverClose(HACMDRIVER had, DWORD fdwClose);
MMRESULT acmFormatTagEnumW(HACMDRIVER had, LPACMFORMATTAGDETAILSW paftd, ACMFORMATTAGENUMCBW fnCallback,
                           DWORD_PTR dwInstance, DWORD fdwEnum);
// Flags 0 lists every format of the driver; ACM_FORMATENUMF_WFORMATTAG only
// those of pafd->pwfx->wFormatTag. pafd->pwfx and cbwfx are the caller's buffer.
MMRESULT acmFormatEnumW(HACMDRIVER had, LPACMFORMATDETAILSW pafd, ACMFORMATENUMCBW fnCallback, DWORD_PTR dwInstance,
                        DWORD fdwEnum);
// hao null, a driver id or an open driver.
MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric);
