/*
 * Turns and mirrors RGB video frames while keeping the frame size. Transform converts each input
 * picture into an upright, top-down, packed buffer, turns that into a second buffer of the same
 * size, then writes it to the output sample. The result is copied row by row when its size still
 * matches, and is scaled to fit and centred on black when a quarter turn swapped unequal sides.
 * SetRotateFlipType may change the turn between frames, since both sides use m_lock.
 * SetPixelFormat is refused once the output pin is connected.
 */
#include "platform/outside/sorvanti/filters.h"

#include "platform/mmtypes/dshow_guids.h"

#include <cstring>

namespace Sorvanti {
namespace {

constexpr int kPixelFormat32bppRGB = 0x22009;
constexpr int kPixelFormat24bppRGB = 0x21808;

// Turns a top-down picture: quarter clockwise turns (type & 3), then a
// mirror left to right (type & 4), as bitmaps' RotateFlip does.
void Turn(const BYTE* source, int w, int h, int bpp, int type, BYTE* target)
{
    // The type packs two choices: 5, for example, is one quarter turn (5 & 3 = 1) followed by the
    // mirror (5 & 4).
    const int quarter = type & 3;
    const bool flipX = type & 4;
    // Width of the turned picture, which is also the row length of target in pixels. A 4x2 picture
    // becomes 2 wide after a quarter turn.
    const int nw = quarter % 2 ? h : w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int tx = x, ty = y;
            switch (quarter) {
            // With w = 4 and h = 2, the top left pixel (0,0) goes to (1,0), the top right, and
            // (3,1) goes to (0,3), the bottom left.
            case 1: tx = h - 1 - y; ty = x; break;
            case 2: tx = w - 1 - x; ty = h - 1 - y; break;
            case 3: tx = y; ty = w - 1 - x; break;
            default: break;
            }
            // The mirror comes after the turn, so it reflects within nw and not w.
            if (flipX)
                tx = nw - 1 - tx;
            std::memcpy(target + (static_cast<std::size_t>(ty) * nw + tx) * bpp,
                        source + (static_cast<std::size_t>(y) * w + x) * bpp, bpp);
        }
}

} // namespace

VideoFrameResizeFilter::VideoFrameResizeFilter(LPUNKNOWN outer)
    : RgbOutputFilter(L"VideoFrameResize", outer, CLSID_VideoFrameResizeFilter, *FindRgbTarget(MEDIASUBTYPE_RGB32))
{
}

STDMETHODIMP VideoFrameResizeFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, Com::IidOf<IVideoFrameResizeControl>()))
        return GetInterface(static_cast<IVideoFrameResizeControl*>(this), object);
    return RgbOutputFilter::NonDelegatingQueryInterface(iid, object);
}

HRESULT VideoFrameResizeFilter::SetInterpolationMode(int mode)
{
    // Bilinear scaling is what the fitted quarter turns use.
    return mode >= 0 && mode <= 7 ? S_OK : E_INVALIDARG;
}

HRESULT VideoFrameResizeFilter::SetRotateFlipType(int type)
{
    if (type < 0 || type > 7)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    m_rotateFlip = type; // the size never changes, so no reconnection
    return S_OK;
}

HRESULT VideoFrameResizeFilter::SetPixelFormat(int format)
{
    const GUID* subtype = format == kPixelFormat32bppRGB   ? &MEDIASUBTYPE_RGB32
                          : format == kPixelFormat24bppRGB ? &MEDIASUBTYPE_RGB24
                                                           : nullptr;
    if (!subtype)
        return E_INVALIDARG;
    // The connected type fixes the output's bytes per pixel, and Transform takes them from
    // m_target, so the two must not part while connected.
    if (m_pOutput && m_pOutput->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    m_target = FindRgbTarget(*subtype);
    return S_OK;
}

HRESULT VideoFrameResizeFilter::Transform(IMediaSample* in, IMediaSample* out)
{
    BYTE* source = nullptr;
    BYTE* target = nullptr;
    // Anything but S_OK ends the frame here, success codes such as S_FALSE included.
    if (const HRESULT hr = Buffers(in, out, &source, &target); hr != S_OK)
        return hr;
    int type;
    {
        // One copy serves the whole frame, so a change made meanwhile shows from a later frame,
        // and the lock is not held during scaling.
        std::lock_guard<std::mutex> guard(m_lock);
        type = m_rotateFlip;
    }
    const int w = m_in->width, h = m_in->height;
    const int bpp = m_target->bits / 8;
    const AVPixelFormat format = m_target->format;
    // Upright, top-down, tightly packed.
    if (!m_toRgb)
        if (const HRESULT hr = Av::Scaler::Create({w, h, m_in->format}, {w, h, format}, m_toRgb); FAILED(hr))
            return hr;
    m_upright.resize(static_cast<std::size_t>(w) * h * bpp);
    // A turn swaps width and height but keeps their product, so both buffers need the same byte
    // count.
    m_turned.resize(m_upright.size());
    std::uint8_t* planes[4];
    int strides[4];
    // Bottom-up input gets a negative stride here, so the conversion below already yields a
    // top-down picture and Turn can ignore the orientation.
    m_in->Planes(source, planes, strides);
    std::uint8_t* uprightPlanes[4] = {m_upright.data()};
    int uprightStrides[4] = {w * bpp};
    if (const HRESULT hr = m_toRgb->Convert(planes, strides, uprightPlanes, uprightStrides); FAILED(hr))
        return hr;
    Turn(m_upright.data(), w, h, bpp, type, m_turned.data());

    const bool quarter = (type & 1) != 0;
    const int tw = quarter ? h : w, th = quarter ? w : h;
    std::uint8_t* outPlanes[4];
    int outStrides[4];
    m_out->Planes(target, outPlanes, outStrides);
    // Half turns, mirrors and square pictures end here. Rows are copied singly because the output
    // stride may be negative or differ from the packed row.
    if (tw == w && th == h) {
        for (int y = 0; y < h; ++y)
            std::memcpy(outPlanes[0] + static_cast<std::ptrdiff_t>(y) * outStrides[0],
                        m_turned.data() + static_cast<std::size_t>(y) * w * bpp, static_cast<std::size_t>(w) * bpp);
    } else {
        // Fitted into w x h keeping aspect, centred on black.
        int fw = w, fh = static_cast<int>(static_cast<long long>(w) * th / tw);
        // A 1920x1080 frame turned a quarter is 1080x1920. Full width would need height 3413, so
        // the height is held to 1080 and the width becomes 607, then 606 once made even below.
        if (fh > h) {
            fh = h;
            fw = static_cast<int>(static_cast<long long>(h) * tw / th);
        }
        fw = std::max(2, fw & ~1);
        fh = std::max(2, fh & ~1);
        if (!m_fit || m_fitFor != (type & 1))
            if (const HRESULT hr = Av::Scaler::Create({tw, th, format}, {fw, fh, format}, m_fit); FAILED(hr))
                return hr;
        m_fitFor = type & 1;
        // The fitted picture covers part of the frame, so the whole frame is cleared first or the
        // borders would keep old bytes.
        for (int y = 0; y < h; ++y)
            std::memset(outPlanes[0] + static_cast<std::ptrdiff_t>(y) * outStrides[0], 0,
                        static_cast<std::size_t>(w) * bpp);
        const int left = (w - fw) / 2, top = (h - fh) / 2;
        // Start of the fitted picture's top row. In the 606 wide example left is 657 and top is 0.
        // A negative stride still moves down the picture.
        std::uint8_t* fitPlanes[4] = {outPlanes[0] + static_cast<std::ptrdiff_t>(top) * outStrides[0] + left * bpp};
        int fitStrides[4] = {outStrides[0]};
        std::uint8_t* turnedPlanes[4] = {m_turned.data()};
        int turnedStrides[4] = {tw * bpp};
        if (const HRESULT hr = m_fit->Convert(turnedPlanes, turnedStrides, fitPlanes, fitStrides); FAILED(hr))
            return hr;
    }
    if (bpp == 4 && m_target->format == AV_PIX_FMT_BGR0)
        for (int y = 0; y < h; ++y) // X bytes of RGB32 stay 0
            for (int x = 0; x < w; ++x)
                outPlanes[0][static_cast<std::ptrdiff_t>(y) * outStrides[0] + x * 4 + 3] = 0;
    out->SetActualDataLength(static_cast<LONG>(m_out->imageBytes));
    return S_OK;
}

} // namespace Sorvanti
