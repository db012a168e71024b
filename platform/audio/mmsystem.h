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
