#pragma once
// The video codec manager: a per-process table of codecs installed as driver
// functions, instances opened on them, and the messages and calls that drive
// them. Types and handlers compare without regard to case.
//
// A driver function gets DRV_LOAD and DRV_ENABLE before its first DRV_OPEN,
// and DRV_DISABLE and DRV_FREE after its last DRV_CLOSE. ICRemove stops new
// opens at once; open instances work until ICClose.

#include "platform/vfw/avi_format.h"

struct HIC__ {
    int unused;
};
using HIC = HIC__*;
struct HDRVR__ {
    int unused;
};
using HDRVR = HDRVR__*;

using DRIVERPROC = LRESULT (*)(DWORD_PTR dwDriverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);

#define DRV_LOAD 0x0001u
#define DRV_ENABLE 0x0002u
#define DRV_OPEN 0x0003u
#define DRV_CLOSE 0x0004u
#define DRV_DISABLE 0x0005u
#define DRV_FREE 0x0006u
#define DRV_CONFIGURE 0x0007u
#define DRV_QUERYCONFIGURE 0x0008u
#define DRV_INSTALL 0x0009u
#define DRV_REMOVE 0x000Au
#define DRV_USER 0x4000u
#define DRV_OK 1

#define ICTYPE_VIDEO MAKEFOURCC('v', 'i', 'd', 'c')
#define ICTYPE_AUDIO MAKEFOURCC('a', 'u', 'd', 'c')

#define ICERR_OK 0L
#define ICERR_DONTDRAW 1L
#define ICERR_NEWPALETTE 2L
#define ICERR_GOTOKEYFRAME 3L
#define ICERR_STOPDRAWING 4L
#define ICERR_UNSUPPORTED (-1L)
#define ICERR_BADFORMAT (-2L)
#define ICERR_MEMORY (-3L)
#define ICERR_INTERNAL (-4L)
#define ICERR_BADFLAGS (-5L)
#define ICERR_BADPARAM (-6L)
#define ICERR_BADSIZE (-7L)
#define ICERR_BADHANDLE (-8L)
#define ICERR_CANTUPDATE (-9L)
#define ICERR_ABORT (-10L)
#define ICERR_ERROR (-100L)
#define ICERR_BADBITDEPTH (-200L)
#define ICERR_BADIMAGESIZE (-201L)
#define ICERR_CUSTOM (-400L)

#define ICMODE_COMPRESS 1u
#define ICMODE_DECOMPRESS 2u
#define ICMODE_FASTDECOMPRESS 3u
#define ICMODE_QUERY 4u
#define ICMODE_FASTCOMPRESS 5u
#define ICMODE_DRAW 8u

#define ICINSTALL_UNICODE 0x8000u
#define ICINSTALL_FUNCTION 0x0001u
#define ICINSTALL_DRIVER 0x0002u
#define ICINSTALL_HDRV 0x0004u
#define ICINSTALL_DRIVERW 0x8002u

#define VIDCF_QUALITY 0x0001u
#define VIDCF_CRUNCH 0x0002u
#define VIDCF_TEMPORAL 0x0004u
#define VIDCF_COMPRESSFRAMES 0x0008u
#define VIDCF_DRAW 0x0010u
#define VIDCF_FASTTEMPORALC 0x0020u
#define VIDCF_FASTTEMPORALD 0x0080u

#define ICCOMPRESS_KEYFRAME 0x00000001u
#define ICDECOMPRESS_HURRYUP 0x80000000u
#define ICDECOMPRESS_UPDATE 0x40000000u
#define ICDECOMPRESS_PREROLL 0x20000000u
#define ICDECOMPRESS_NULLFRAME 0x10000000u
#define ICDECOMPRESS_NOTKEYFRAME 0x08000000u

#define ICM_USER (DRV_USER + 0x0000u)
#define ICM_RESERVED_LOW (DRV_USER + 0x1000u)
#define ICM_RESERVED ICM_RESERVED_LOW
#define ICM_GETSTATE (ICM_RESERVED + 0u)
#define ICM_SETSTATE (ICM_RESERVED + 1u)
#define ICM_GETINFO (ICM_RESERVED + 2u)
#define ICM_CONFIGURE (ICM_RESERVED + 10u)
#define ICM_ABOUT (ICM_RESERVED + 11u)
#define ICM_GETDEFAULTQUALITY (ICM_RESERVED + 30u)
#define ICM_GETQUALITY (ICM_RESERVED + 31u)
#define ICM_SETQUALITY (ICM_RESERVED + 32u)
#define ICM_COMPRESS_GET_FORMAT (ICM_USER + 4u)
#define ICM_COMPRESS_GET_SIZE (ICM_USER + 5u)
#define ICM_COMPRESS_QUERY (ICM_USER + 6u)
#define ICM_COMPRESS_BEGIN (ICM_USER + 7u)
#define ICM_COMPRESS (ICM_USER + 8u)
#define ICM_COMPRESS_END (ICM_USER + 9u)
#define ICM_DECOMPRESS_GET_FORMAT (ICM_USER + 10u)
#define ICM_DECOMPRESS_QUERY (ICM_USER + 11u)
#define ICM_DECOMPRESS_BEGIN (ICM_USER + 12u)
#define ICM_DECOMPRESS (ICM_USER + 13u)
#define ICM_DECOMPRESS_END (ICM_USER + 14u)
#define ICM_GETDEFAULTKEYFRAMERATE (ICM_USER + 42u)

struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
};

struct ICOPEN {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwVersion;
    DWORD dwFlags;
    LRESULT dwError;
    LPVOID pV1Reserved;
    LPVOID pV2Reserved;
    DWORD dnDevNode;
};

struct ICCOMPRESS {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPDWORD lpckid;
    LPDWORD lpdwFlags;
    LONG lFrameNum;
    DWORD dwFrameSize;
    DWORD dwQuality;
    LPBITMAPINFOHEADER lpbiPrev;
    LPVOID lpPrev;
};

struct ICDECOMPRESS {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    DWORD ckid;
};

#define ICVERSION 0x0104u

// Installs a driver function (lParam, with ICINSTALL_FUNCTION) for a type and
// handler; FALSE when the pair is installed already (the first stays) or for
// any other kind of driver.
BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR szDesc, UINT wFlags);
BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT wFlags);
// fccHandler below 256: the fccHandler-th installed codec of the type (0: of
// any type) in install order. Fills type, handler and szDriver.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo);

// Null when no such codec is installed or its driver refuses.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
LRESULT ICClose(HIC hic);
LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
// ICM_GETINFO, szDriver the file name of the module holding the driver
// function. The bytes filled, 0 on error.
LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb);

DWORD ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData, LPBITMAPINFOHEADER lpbiInput,
                 LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags, LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality,
                 LPBITMAPINFOHEADER lpbiPrev, LPVOID lpPrev);
DWORD ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData, LPBITMAPINFOHEADER lpbi,
                   LPVOID lpBits);

inline LRESULT ICCompressQuery(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    return ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressGetFormat(HIC hic, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out)
{
    return ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* in) { return ICCompressGetFormat(hic, in, nullptr); }
inline LRESULT ICCompressGetSize(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    return ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressBegin(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    return ICSendMessage(hic, ICM_COMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICCompressEnd(HIC hic) { return ICSendMessage(hic, ICM_COMPRESS_END, 0, 0); }
inline LRESULT ICDecompressQuery(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    return ICSendMessage(hic, ICM_DECOMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressGetFormat(HIC hic, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out)
{
    return ICSendMessage(hic, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressGetFormatSize(HIC hic, const BITMAPINFOHEADER* in)
{
    return ICDecompressGetFormat(hic, in, nullptr);
}
inline LRESULT ICDecompressBegin(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out)
{
    return ICSendMessage(hic, ICM_DECOMPRESS_BEGIN, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out));
}
inline LRESULT ICDecompressEnd(HIC hic) { return ICSendMessage(hic, ICM_DECOMPRESS_END, 0, 0); }
