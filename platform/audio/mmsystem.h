#pragma once
// The multimedia system calls for sound: wave-in and wave-out devices over
// the machine's microphones and sound cards, with Windows' structure layouts
// (our 4-byte WCHAR and 64-bit pointers; size fields must equal our sizeof).

#include "platform/mmtypes/mmresult.h"
#include "platform/mmtypes/wave_format.h"
#include "platform/win32/types.h"

#include <cstddef>

struct HWAVEIN__;
using HWAVEIN = HWAVEIN__*;
using LPHWAVEIN = HWAVEIN*;
struct HWAVEOUT__;
using HWAVEOUT = HWAVEOUT__*;
using LPHWAVEOUT = HWAVEOUT*;
using MMVERSION = UINT;

#define MAXPNAMELEN 32

#define WAVERR_BASE 32u
#define WAVERR_BADFORMAT (WAVERR_BASE + 0)
#define WAVERR_STILLPLAYING (WAVERR_BASE + 1)
#define WAVERR_UNPREPARED (WAVERR_BASE + 2)
#define WAVERR_SYNC (WAVERR_BASE + 3)

#define WAVE_MAPPER (static_cast<UINT>(-1))

#define CALLBACK_TYPEMASK 0x00070000ul
#define CALLBACK_NULL 0x00000000ul
#define CALLBACK_WINDOW 0x00010000ul
#define CALLBACK_EVENT 0x00050000ul

#define WAVE_FORMAT_QUERY 0x00000001ul

#define TIME_MS 0x0001u
#define TIME_SAMPLES 0x0002u
#define TIME_BYTES 0x0004u

// A position as waveOutGetPosition gives it, in the unit asked for (a unit
// not offered comes back as TIME_BYTES).
struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
    } u;
};
using LPMMTIME = MMTIME*;

#define WHDR_DONE 0x00000001ul
#define WHDR_PREPARED 0x00000002ul
#define WHDR_BEGINLOOP 0x00000004ul
#define WHDR_ENDLOOP 0x00000008ul
#define WHDR_INQUEUE 0x00000010ul

// Driver messages answered on a device index (waveInMessage).
#define DRV_QUERYDEVICEINTERFACE 0x080Cu
#define DRV_QUERYDEVICEINTERFACESIZE 0x080Du
#define DRV_QUERYFUNCTIONINSTANCEID 0x0811u
#define DRV_QUERYFUNCTIONINSTANCEIDSIZE 0x0812u

// Standard formats of the caps (rate kHz, mono/stereo, bits).
#define WAVE_FORMAT_1M08 0x00000001ul
#define WAVE_FORMAT_1S08 0x00000002ul
#define WAVE_FORMAT_1M16 0x00000004ul
#define WAVE_FORMAT_1S16 0x00000008ul
#define WAVE_FORMAT_2M08 0x00000010ul
#define WAVE_FORMAT_2S08 0x00000020ul
#define WAVE_FORMAT_2M16 0x00000040ul
#define WAVE_FORMAT_2S16 0x00000080ul
#define WAVE_FORMAT_4M08 0x00000100ul
#define WAVE_FORMAT_4S08 0x00000200ul
#define WAVE_FORMAT_4M16 0x00000400ul
#define WAVE_FORMAT_4S16 0x00000800ul
#define WAVE_FORMAT_48M08 0x00001000ul
#define WAVE_FORMAT_48S08 0x00002000ul
#define WAVE_FORMAT_48M16 0x00004000ul
#define WAVE_FORMAT_48S16 0x00008000ul
#define WAVE_FORMAT_96M08 0x00010000ul
#define WAVE_FORMAT_96S08 0x00020000ul
#define WAVE_FORMAT_96M16 0x00040000ul
#define WAVE_FORMAT_96S16 0x00080000ul

#define WAVECAPS_VOLUME 0x0004ul
#define WAVECAPS_LRVOLUME 0x0008ul

#define MM_MICROSOFT 1
#define MM_WAVE_MAPPER 2

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
using PWAVEHDR = WAVEHDR*;
using LPWAVEHDR = WAVEHDR*;

struct WAVEINCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
using LPWAVEINCAPSW = WAVEINCAPSW*;

struct WAVEOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};
using LPWAVEOUTCAPSW = WAVEOUTCAPSW*;

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, LPWAVEINCAPSW caps, UINT cbwic);
// deviceId is an index or WAVE_MAPPER (wave-in 0); callbacks CALLBACK_NULL or
// CALLBACK_EVENT (dwCallback the event, set as each buffer is done).
MMRESULT waveInOpen(LPHWAVEIN handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveInClose(HWAVEIN handle);
MMRESULT waveInPrepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN handle, LPWAVEHDR header, UINT cbwh);
MMRESULT waveInAddBuffer(HWAVEIN handle, LPWAVEHDR header, UINT cbwh);
MMRESULT waveInStart(HWAVEIN handle);
MMRESULT waveInStop(HWAVEIN handle);
MMRESULT waveInReset(HWAVEIN handle);
// On a device index: the interface path and the endpoint id, and their sizes
// in bytes with the terminator.
MMRESULT waveInMessage(HWAVEIN deviceId, UINT message, DWORD_PTR dw1, DWORD_PTR dw2);

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, LPWAVEOUTCAPSW caps, UINT cbwoc);
// deviceId is an index or WAVE_MAPPER (wave-out 0); callbacks CALLBACK_NULL
// or CALLBACK_EVENT (dwCallback the event, set as each buffer is done);
// WAVE_FORMAT_QUERY only tells whether the format opens. A card's buffers
// are played at their rate on the media clock, or by the PulseAudio sink
// its playback line names.
MMRESULT waveOutOpen(LPHWAVEOUT handle, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutClose(HWAVEOUT handle);
MMRESULT waveOutPrepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT handle, LPWAVEHDR header, UINT cbwh);
// Queues the buffer's dwBufferLength bytes behind those written before; it
// is done once they were played.
MMRESULT waveOutWrite(HWAVEOUT handle, LPWAVEHDR header, UINT cbwh);
MMRESULT waveOutPause(HWAVEOUT handle);
MMRESULT waveOutRestart(HWAVEOUT handle);
// Stops, returns every queued buffer done and sets the position to 0.
MMRESULT waveOutReset(HWAVEOUT handle);
// What was played since the open or the last reset.
MMRESULT waveOutGetPosition(HWAVEOUT handle, LPMMTIME time, UINT cbmmt);

// --- the mixer ---------------------------------------------------------------

using HWND = struct HWND__*;
struct HMIXER__;
using HMIXER = HMIXER__*;
using LPHMIXER = HMIXER*;
using HMIXEROBJ = void*;

#define MIXERR_BASE 1024u
#define MIXERR_INVALLINE (MIXERR_BASE + 0)
#define MIXERR_INVALCONTROL (MIXERR_BASE + 1)
#define MIXERR_INVALVALUE (MIXERR_BASE + 2)

#define MM_MIXM_LINE_CHANGE 0x3D0u
#define MM_MIXM_CONTROL_CHANGE 0x3D1u

#define MIXER_OBJECTF_HANDLE 0x80000000ul
#define MIXER_OBJECTF_MIXER 0x00000000ul
#define MIXER_OBJECTF_HMIXER (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER)
#define MIXER_OBJECTF_WAVEOUT 0x10000000ul
#define MIXER_OBJECTF_HWAVEOUT (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEOUT)
#define MIXER_OBJECTF_WAVEIN 0x20000000ul
#define MIXER_OBJECTF_HWAVEIN (MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_WAVEIN)
#define MIXER_OBJECTF_TYPEMASK 0xF0000000ul

#define MIXER_SHORT_NAME_CHARS 16
#define MIXER_LONG_NAME_CHARS 64

#define MIXERLINE_LINEF_ACTIVE 0x00000001ul
#define MIXERLINE_LINEF_DISCONNECTED 0x00008000ul
#define MIXERLINE_LINEF_SOURCE 0x80000000ul

#define MIXERLINE_COMPONENTTYPE_DST_UNDEFINED 0u
#define MIXERLINE_COMPONENTTYPE_DST_DIGITAL 1u
#define MIXERLINE_COMPONENTTYPE_DST_LINE 2u
#define MIXERLINE_COMPONENTTYPE_DST_MONITOR 3u
#define MIXERLINE_COMPONENTTYPE_DST_SPEAKERS 4u
#define MIXERLINE_COMPONENTTYPE_DST_HEADPHONES 5u
#define MIXERLINE_COMPONENTTYPE_DST_TELEPHONE 6u
#define MIXERLINE_COMPONENTTYPE_DST_WAVEIN 7u
#define MIXERLINE_COMPONENTTYPE_DST_VOICEIN 8u
#define MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED 0x1000u
#define MIXERLINE_COMPONENTTYPE_SRC_DIGITAL 0x1001u
#define MIXERLINE_COMPONENTTYPE_SRC_LINE 0x1002u
#define MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE 0x1003u
#define MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER 0x1004u
#define MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC 0x1005u
#define MIXERLINE_COMPONENTTYPE_SRC_TELEPHONE 0x1006u
#define MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER 0x1007u
#define MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT 0x1008u
#define MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY 0x1009u
#define MIXERLINE_COMPONENTTYPE_SRC_ANALOG 0x100Au

#define MIXERLINE_TARGETTYPE_UNDEFINED 0u
#define MIXERLINE_TARGETTYPE_WAVEOUT 1u
#define MIXERLINE_TARGETTYPE_WAVEIN 2u

#define MIXER_GETLINEINFOF_DESTINATION 0x00000000ul
#define MIXER_GETLINEINFOF_SOURCE 0x00000001ul
#define MIXER_GETLINEINFOF_LINEID 0x00000002ul
#define MIXER_GETLINEINFOF_COMPONENTTYPE 0x00000003ul
#define MIXER_GETLINEINFOF_QUERYMASK 0x0000000Ful

#define MIXER_GETLINECONTROLSF_ALL 0x00000000ul
#define MIXER_GETLINECONTROLSF_ONEBYID 0x00000001ul
#define MIXER_GETLINECONTROLSF_ONEBYTYPE 0x00000002ul
#define MIXER_GETLINECONTROLSF_QUERYMASK 0x0000000Ful

#define MIXER_GETCONTROLDETAILSF_VALUE 0x00000000ul
#define MIXER_GETCONTROLDETAILSF_LISTTEXT 0x00000001ul
#define MIXER_GETCONTROLDETAILSF_QUERYMASK 0x0000000Ful
#define MIXER_SETCONTROLDETAILSF_VALUE 0x00000000ul
#define MIXER_SETCONTROLDETAILSF_QUERYMASK 0x0000000Ful

#define MIXERCONTROL_CONTROLF_UNIFORM 0x00000001ul
#define MIXERCONTROL_CONTROLF_MULTIPLE 0x00000002ul
#define MIXERCONTROL_CONTROLF_DISABLED 0x80000000ul

#define MIXERCONTROL_CONTROLTYPE_VOLUME 0x50030001ul
#define MIXERCONTROL_CONTROLTYPE_MUX 0x70010001ul

struct MIXERCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD fdwSupport;
    DWORD cDestinations;
};
using LPMIXERCAPSW = MIXERCAPSW*;

struct MIXERLINEW {
    DWORD cbStruct;
    DWORD dwDestination;
    DWORD dwSource;
    DWORD dwLineID;
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;
    DWORD cChannels;
    DWORD cConnections;
    DWORD cControls;
    WCHAR szShortName[MIXER_SHORT_NAME_CHARS];
    WCHAR szName[MIXER_LONG_NAME_CHARS];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        MMVERSION vDriverVersion;
        WCHAR szPname[MAXPNAMELEN];
    } Target;
};
using LPMIXERLINEW = MIXERLINEW*;

struct MIXERCONTROLW {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD dwControlType;
    DWORD fdwControl;
    DWORD cMultipleItems;
    WCHAR szShortName[MIXER_SHORT_NAME_CHARS];
    WCHAR szName[MIXER_LONG_NAME_CHARS];
    union {
        struct {
            LONG lMinimum;
            LONG lMaximum;
        };
        struct {
            DWORD dwMinimum;
            DWORD dwMaximum;
        };
        DWORD dwReserved[6];
    } Bounds;
    union {
        DWORD cSteps;
        DWORD cbCustomData;
        DWORD dwReserved[6];
    } Metrics;
};
using LPMIXERCONTROLW = MIXERCONTROLW*;

struct MIXERLINECONTROLSW {
    DWORD cbStruct;
    DWORD dwLineID;
    union {
        DWORD dwControlID;
        DWORD dwControlType;
    };
    DWORD cControls;
    DWORD cbmxctrl;
    LPMIXERCONTROLW pamxctrl;
};
using LPMIXERLINECONTROLSW = MIXERLINECONTROLSW*;

struct MIXERCONTROLDETAILS {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD cChannels;
    union {
        HWND hwndOwner;
        DWORD cMultipleItems;
    };
    DWORD cbDetails;
    LPVOID paDetails;
};
using LPMIXERCONTROLDETAILS = MIXERCONTROLDETAILS*;

struct MIXERCONTROLDETAILS_UNSIGNED {
    DWORD dwValue;
};
struct MIXERCONTROLDETAILS_BOOLEAN {
    LONG fValue;
};
struct MIXERCONTROLDETAILS_LISTTEXTW {
    DWORD dwParam1;
    DWORD dwParam2;
    WCHAR szName[MIXER_LONG_NAME_CHARS];
};

UINT mixerGetNumDevs();
// uMxId by flags: a mixer index, a wave-in index or an HWAVEIN. Callbacks: none
// or CALLBACK_WINDOW (MM_MIXM_CONTROL_CHANGE: wParam the HMIXER, lParam the control id).
MMRESULT mixerOpen(LPHMIXER handle, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT mixerClose(HMIXER handle);
MMRESULT mixerGetID(HMIXEROBJ object, UINT* puMxId, DWORD fdwId);
// uMxId: a mixer index or an HMIXER.
MMRESULT mixerGetDevCapsW(UINT_PTR uMxId, LPMIXERCAPSW caps, UINT cbmxcaps);
MMRESULT mixerGetLineInfoW(HMIXEROBJ object, LPMIXERLINEW line, DWORD fdwInfo);
MMRESULT mixerGetLineControlsW(HMIXEROBJ object, LPMIXERLINECONTROLSW controls, DWORD fdwControls);
MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD fdwDetails);
MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD fdwDetails);
