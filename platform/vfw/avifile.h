#pragma once
// The AVIFile calls for reading: files and their streams over our AVI reader.
// Files open through CreateFileW, so a file our writer still holds gives
// AVIERR_FILEOPEN, in this process or another.

#include "platform/vfw/avi_format.h"
#include "platform/win32/guid.h"

#define OF_READ 0x00000000u
#define OF_WRITE 0x00000001u
#define OF_READWRITE 0x00000002u
#define OF_SHARE_COMPAT 0x00000000u
#define OF_SHARE_EXCLUSIVE 0x00000010u
#define OF_SHARE_DENY_WRITE 0x00000020u
#define OF_SHARE_DENY_READ 0x00000030u
#define OF_SHARE_DENY_NONE 0x00000040u
#define OF_CREATE 0x00001000u

#define AVISTREAMINFO_DISABLED 0x00000001u
#define AVISTREAMINFO_FORMATCHANGES 0x00010000u

struct AVISTREAMINFOW {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    RECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    WCHAR szName[64];
};
using LPAVISTREAMINFOW = AVISTREAMINFOW*;

// Opaque; counted references, released by AVIFileRelease / AVIStreamRelease.
struct IAVIFile;
struct IAVIStream;
using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;

// Counted: the library is ready from the first AVIFileInit to the last
// AVIFileExit.
void AVIFileInit();
void AVIFileExit();

// uMode: OF_READ with OF_SHARE_DENY_WRITE (the default), OF_SHARE_DENY_NONE or
// OF_SHARE_EXCLUSIVE; writing modes give AVIERR_READONLY. lpHandler must be
// null. AVIERR_FILEOPEN (missing, held), AVIERR_BADFORMAT, AVIERR_FILEREAD.
HRESULT AVIFileOpenW(PAVIFILE* ppfile, LPCWSTR szFile, UINT uMode, const CLSID* lpHandler);
inline HRESULT AVIFileOpen(PAVIFILE* ppfile, LPCWSTR szFile, UINT uMode, const CLSID* lpHandler)
{
    return AVIFileOpenW(ppfile, szFile, uMode, lpHandler);
}
ULONG AVIFileRelease(PAVIFILE pfile);

// The lParam-th stream of type fccType (0: of any type); AVIERR_NODATA when
// there is none. The stream holds a reference to its file.
HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam);
ULONG AVIStreamRelease(PAVISTREAM pavi);

// Copies min(lSize, sizeof) bytes. dwLength is counted from the data.
HRESULT AVIStreamInfoW(PAVISTREAM pavi, AVISTREAMINFOW* psi, LONG lSize);
inline HRESULT AVIStreamInfo(PAVISTREAM pavi, AVISTREAMINFOW* psi, LONG lSize) { return AVIStreamInfoW(pavi, psi, lSize); }

// lpFormat null: *lpcbFormat = the format's size. A buffer too small:
// AVIERR_BUFFERTOOSMALL, nothing copied, *lpcbFormat = the size.
HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG* lpcbFormat);

// -1 on error.
LONG AVIStreamLength(PAVISTREAM pavi);
// The sample clamped to [dwStart, dwStart + dwLength], times dwScale * 1000 /
// dwRate in 64 bits, truncated; -1 for rate 0 or no stream.
LONG AVIStreamSampleToTime(PAVISTREAM pavi, LONG lSample);
