/*
 * Composes one output frame from a set of input pictures. Mix() hands the frame to the first
 * whole-picture transition that covers the output's time, or else walks the inputs in order:
 * FindInputMarker() decides whether an input shows, GetInputRect() where and how opaque, and
 * DrawInput() copies or blends it. DrawTransitionFrame() uses the last two to put overlays on the
 * outgoing and incoming pictures before the effect blends them. Mix() holds m_csConfig for the
 * whole frame, so calls that change the configuration wait until it is done.
 */
#include "timeline/filters/pip_track_mixer.h"

#include "timeline/transitions/transition_effect.h"

#include "platform/gdi/gdiplus/gdiplus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// A GDI+ bitmap over a picture's own pixels; null without a picture.
std::unique_ptr<Gdiplus::Bitmap> Wrap(const CVideoTrackMixer::PINSAMPLE& picture)
{
    if (!picture.header || !picture.data)
        return nullptr;
    auto bitmap = std::make_unique<Gdiplus::Bitmap>(reinterpret_cast<const BITMAPINFO*>(picture.header),
                                                    static_cast<void*>(picture.data));
    // GDI+ constructors do not throw; a header they cannot use shows only in the status.
    if (bitmap->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    return bitmap;
}

int OutputWidth(const CVideoTrackMixer::PINSAMPLE& output) { return output.header ? output.header->biWidth : 0; }
// A negative biHeight marks a top-down picture, so the sign is dropped to get the row count.
int OutputHeight(const CVideoTrackMixer::PINSAMPLE& output)
{
    return output.header ? std::abs(output.header->biHeight) : 0;
}

// Required before Row(): at 32 bits a row has no padding, so the width alone is the pitch in
// pixels.
bool Is32Bit(const CVideoTrackMixer::PINSAMPLE& picture)
{
    return picture.header && picture.data && picture.header->biBitCount == 32 && picture.header->biWidth > 0 &&
           picture.header->biHeight != 0;
}

// Row y (top first) of a 32-bit picture.
std::uint32_t* Row(const CVideoTrackMixer::PINSAMPLE& picture, int y)
{
    const int height = OutputHeight(picture);
    // A bottom-up picture stores its last row first: with 1080 rows, y 0 is stored row 1079.
    const int stored = picture.header->biHeight > 0 ? height - 1 - y : y;
    return reinterpret_cast<std::uint32_t*>(picture.data) + static_cast<std::ptrdiff_t>(stored) * picture.header->biWidth;
}

// A drawn colour into a 32-bit RGB pixel as GDI+ writes it back: a pixel
// whose colour did not change keeps its bytes, a changed one becomes opaque.
inline void Store(std::uint32_t* pixel, std::uint32_t colour)
{
    // Written whether or not it changes, so that the loops vectorise.
    const std::uint32_t old = *pixel;
    *pixel = ((old ^ colour) & 0xFFFFFFu) != 0 ? colour | 0xFF000000u : old;
}

} // namespace

CPIPTrackMixer::CPIPTrackMixer(BOOL hasCursorEffect) : CVideoTrackMixer(L"PIP Track Mixer")
{
    m_copyMode = !hasCursorEffect;
}

CPIPTrackMixer::~CPIPTrackMixer()
{
    Clear();
}

// The arrays hold plain pointers, so removing the elements alone would free nothing. An entry does
// not delete its effect either, hence the effect goes before the entry.
void CPIPTrackMixer::Clear()
{
    CAutoLock lock(&m_csConfig);
    for (INT_PTR i = 0; i < m_transitions.GetSize(); ++i) {
        delete m_transitions[i]->transition;
        delete m_transitions[i];
    }
    m_transitions.RemoveAll();
    for (INT_PTR i = 0; i < m_boxes.GetSize(); ++i)
        delete m_boxes[i];
    m_boxes.RemoveAll();
    for (INT_PTR i = 0; i < m_markers.GetSize(); ++i)
        delete m_markers[i].second;
    m_markers.RemoveAll();
}

// Replaces the input's whole list with a copy of boxes. Slots below input that do not exist yet
// are filled with empty lists, which GetInputRect() treats like no boxes: full frame, opacity 100.
void CPIPTrackMixer::SetInputBoxes(int input, const CArray<CVideoTrackSize>& boxes)
{
    if (input < 0)
        return;
    CAutoLock lock(&m_csConfig);
    while (m_boxes.GetSize() <= input)
        m_boxes.Add(new CArray<CVideoTrackSize>);
    m_boxes[input]->Copy(boxes);
}

// The list stays the mixer's own and is gone after Clear(); null when no slot was made for the
// input.
const CArray<CVideoTrackSize>* CPIPTrackMixer::InputBoxes(int input) const
{
    return input >= 0 && input < m_boxes.GetSize() ? m_boxes[input] : nullptr;
}

void CPIPTrackMixer::AddTransition(const wchar_t* effectName, REFERENCE_TIME start, REFERENCE_TIME stop,
                                   const CArray<int>& fromOverlays, const CArray<int>& toOverlays)
{
    CAutoLock lock(&m_csConfig);
    const INT_PTR n = m_transitions.GetSize();
    // The direction follows from the number of entries so far: n = 0 gives 0 to 1, n = 1 gives 1
    // to 0. When the effect cannot be created nothing is added, so the next call gets the same
    // direction again.
    const int to = static_cast<int>((n + 1) % 2);
    CTransitionEffect* transition = CreateTransitionByName(to, nullptr, effectName, start, stop);
    if (!transition)
        return;
    auto* entry = new ENTIREVIDEOTRANS;
    entry->to = to;
    entry->from = static_cast<int>(n % 2);
    entry->start = start;
    entry->stop = stop;
    entry->fromOverlays.Copy(fromOverlays);
    entry->toOverlays.Copy(toOverlays);
    entry->transition = transition;
    m_transitions.Add(entry);
}

// Markers are kept in the order of the calls, and FindInputMarker() lets the last finished one in
// that order decide. The markers of one input must therefore be added in time order.
void CPIPTrackMixer::AddInputTransition(int input, BOOL entering, const wchar_t* effectName, REFERENCE_TIME start,
                                        REFERENCE_TIME stop)
{
    CAutoLock lock(&m_csConfig);
    CTransitionEffect* transition = CreateTransitionByName(entering ? 1 : 0, nullptr, effectName, start, stop);
    if (transition)
        m_markers.Add(std::make_pair(input, transition));
}

void CPIPTrackMixer::FixTimes(IAMTimelineObj* group)
{
    if (!group)
        return;
    CAutoLock lock(&m_csConfig);
    for (INT_PTR i = 0; i < m_markers.GetSize(); ++i) {
        CTransitionEffect* transition = m_markers[i].second;
        REFERENCE_TIME start = transition->start;
        REFERENCE_TIME stop = transition->end;
        group->FixTimes(&start, &stop);
        transition->start = start;
        transition->end = stop;
    }
    for (INT_PTR i = 0; i < m_boxes.GetSize(); ++i)
        for (INT_PTR j = 0; j < m_boxes[i]->GetSize(); ++j) {
            // A box has one time but the call adjusts a pair, so the second value is thrown away.
            REFERENCE_TIME scratch = 0;
            group->FixTimes(&(*m_boxes[i])[j].time, &scratch);
        }
}

// An input without markers is hidden. A marker counts as running from its start up to, but not
// including, its end, and the input shows all that time, also when it is leaving. Otherwise the
// last marker that has ended decides: entered at 0 and left at 80 is hidden at 100.
BOOL CPIPTrackMixer::FindInputMarker(int input, REFERENCE_TIME t, CTransitionEffect** active)
{
    if (active)
        *active = nullptr;
    BOOL visible = FALSE;
    for (INT_PTR i = 0; i < m_markers.GetSize(); ++i) {
        if (m_markers[i].first != input)
            continue;
        CTransitionEffect* marker = m_markers[i].second;
        if (marker->start != marker->end && marker->start <= t && t < marker->end) {
            if (active)
                *active = marker;
            return TRUE;
        }
        // A zero-length marker takes effect here at its very time: 100 to 100 already counts at t
        // = 100. Markers still to come leave the answer as it is.
        if (t >= marker->end)
            visible = marker->inFlag == 1;
    }
    return visible;
}

void CPIPTrackMixer::GetInputRect(int input, REFERENCE_TIME t, int width, int height, int outputWidth,
                                  int outputHeight, RECT& rect, int& opacity)
{
    // The result when no box applies yet: the whole output, fully opaque.
    rect = RECT{0, 0, outputWidth, outputHeight};
    opacity = 100;
    const CArray<CVideoTrackSize>* boxes = InputBoxes(input);
    if (!boxes)
        return;
    const CVideoTrackSize* current = nullptr;
    const CVideoTrackSize* previous = nullptr;
    REFERENCE_TIME best = 0;
    for (INT_PTR i = 0; i < boxes->GetSize(); ++i) {
        const CVideoTrackSize& box = (*boxes)[i];
        // The latest box not after t wins, and >= lets the later of two equal times replace the
        // earlier one. With boxes at 0 and 500 and t = 600, current is the one at 500 and previous
        // the one at 0. As best starts at 0, a box with a negative time is not chosen.
        if (box.time >= best && box.time <= t) {
            previous = current;
            current = &box;
            best = box.time;
        }
    }
    if (!current)
        return;
    current->GetRect(rect, t, previous, width, height);
    opacity = current->opacity;
}

// Only the part of the target under the box is touched: a picture of the
// box's size is copied, anything else is drawn by GDI+ into a copy of that
// part, so the whole target never passes through a drawing surface.
void CPIPTrackMixer::DrawInput(const PINSAMPLE& target, const PINSAMPLE& input, const RECT& rect, int opacity)
{
    // The target's pixels are addressed directly and must be 32-bit; the input may have another
    // depth, since GDI+ can read it for us.
    if (!Is32Bit(target) || !input.header || !input.data)
        return;
    const int targetWidth = OutputWidth(target), targetHeight = OutputHeight(target);
    // Clips the box to the target. A box of -17, 1000, 303, 1240 on a 1920 x 1080 target leaves
    // columns 0 to 302 and rows 1000 to 1079.
    const int left = std::max<int>(rect.left, 0), top = std::max<int>(rect.top, 0);
    const int right = std::min<int>(rect.right, targetWidth), bottom = std::min<int>(rect.bottom, targetHeight);
    if (rect.right <= rect.left || rect.bottom <= rect.top || right <= left || bottom <= top)
        return;
    const int width = right - left, height = bottom - top;
    // The sizes are compared with the unclipped box, so a picture hanging over an edge is still
    // copied pixel for pixel.
    const bool unscaled = Is32Bit(input) && opacity >= 100 && input.header->biWidth == rect.right - rect.left &&
                          OutputHeight(input) == rect.bottom - rect.top;
    if (unscaled) {
        // The primary drawn over its own pixels changes nothing.
        if (input.data == target.data && input.header->biHeight == target.header->biHeight && width == targetWidth &&
            height == targetHeight)
            return;
        for (int y = top; y < bottom; ++y) {
            // Skips the source rows and columns that were clipped off: a box starting at column
            // -17 is read from source column 17.
            const std::uint32_t* from = Row(input, y - rect.top) + (left - rect.left);
            std::uint32_t* to = Row(target, y) + left;
            for (int x = 0; x < width; ++x)
                Store(to + x, from[x]);
        }
        return;
    }
    std::unique_ptr<Gdiplus::Bitmap> picture = Wrap(input);
    if (!picture)
        return;
    // A picture of the target's size, of which only the part under the box
    // holds the target's pixels: the drawing reads and writes no others.
    const std::size_t area = static_cast<std::size_t>(targetWidth) * targetHeight;
    // The buffer only grows and is reused from frame to frame. Old pixels may remain in it outside
    // the box, which does no harm because they are not copied back.
    if (m_part.size() < area)
        m_part.resize(area);
    auto partRow = [&](int y) { return m_part.data() + static_cast<std::size_t>(y) * targetWidth; };
    // The blend needs the background, so the target's pixels go in first, turned to top-down
    // order.
    for (int y = top; y < bottom; ++y)
        std::copy_n(Row(target, y) + left, width, partRow(y) + left);
    {
        // The bitmap has the target's full size so that the box keeps its coordinates and is cut
        // at the same edges. The enclosing scope ends the drawing objects before the rows are read
        // back.
        Gdiplus::Bitmap part(targetWidth, targetHeight, targetWidth * 4, Gdiplus::PixelFormat32bppRGB,
                             reinterpret_cast<BYTE*>(m_part.data()));
        if (part.GetLastStatus() != Gdiplus::Ok)
            return;
        Gdiplus::ImageAttributes attributes;
        if (opacity < 100) {
            Gdiplus::ColorMatrix matrix{};
            // An identity matrix leaves the colours alone; only the alpha factor then changes,
            // 0.85 for an opacity of 85.
            for (int i = 0; i < 5; ++i)
                matrix.m[i][i] = 1.0f;
            matrix.m[3][3] = static_cast<Gdiplus::REAL>(opacity) / 100.0f;
            attributes.SetColorMatrix(&matrix, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeBitmap);
        }
        Gdiplus::Graphics graphics(&part);
        // The box is passed unclipped, because clipping it here would change the scale of the
        // picture.
        const Gdiplus::Rect destination(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        graphics.DrawImage(picture.get(), destination, 0, 0, static_cast<INT>(picture->GetWidth()),
                           static_cast<INT>(picture->GetHeight()), Gdiplus::UnitPixel, &attributes);
    }
    // Only the clipped box goes back. Store() keeps the old alpha byte where the colour is
    // unchanged: 0x12304060 stays when 0xFF304060 was drawn.
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* from = partRow(y) + left;
        std::uint32_t* to = Row(target, y) + left;
        for (int x = 0; x < width; ++x)
            Store(to + x, from[x]);
    }
}

HRESULT CPIPTrackMixer::Mix(const CArray<PINSAMPLE>& inputs, const PINSAMPLE& output)
{
    CAutoLock lock(&m_csConfig);
    if (inputs.GetSize() == 0)
        return S_OK;
    const REFERENCE_TIME t = output.start;
    // The first transition in the list that covers t draws the whole frame alone, without markers
    // or boxes of the inputs outside its overlay lists. The stop time is exclusive.
    for (INT_PTR i = 0; i < m_transitions.GetSize(); ++i) {
        const ENTIREVIDEOTRANS& transition = *m_transitions[i];
        if (transition.start <= t && t < transition.stop) {
            DrawTransitionFrame(transition, inputs, output);
            return S_OK;
        }
    }
    if (!output.header || !output.data)
        return S_OK;
    // Input order is stacking order: a later input covers the earlier ones.
    for (INT_PTR i = 0; i < inputs.GetSize(); ++i) {
        const PINSAMPLE& input = inputs[i];
        if (!input.header)
            continue;
        CTransitionEffect* active = nullptr;
        if (!FindInputMarker(static_cast<int>(i), input.start, &active))
            continue;
        // While a marker runs, the box is looked up at its end, where the input will settle. With
        // a marker from 50 to 150 and a first box at 150, a lookup at t = 100 would find no box
        // and fill the frame.
        const REFERENCE_TIME boxTime = active ? active->end : input.start;
        RECT rect;
        int opacity = 100;
        GetInputRect(static_cast<int>(i), boxTime, input.header->biWidth, input.header->biHeight,
                     OutputWidth(output), OutputHeight(output), rect, opacity);
        DrawInput(output, input, rect, opacity);
    }
    return S_OK;
}

void CPIPTrackMixer::DrawTransitionFrame(const ENTIREVIDEOTRANS& transition, const CArray<PINSAMPLE>& inputs,
                                         const PINSAMPLE& output)
{
    const REFERENCE_TIME t = output.start;
    // Stands in for an index outside the inputs; its null header and data make the steps below
    // skip it. It is static because inputAt returns a reference.
    static const PINSAMPLE kNone{};
    auto inputAt = [&](int index) -> const PINSAMPLE& {
        return index >= 0 && index < inputs.GetSize() ? inputs[index] : kNone;
    };
    const PINSAMPLE& a = inputAt(transition.from);
    const PINSAMPLE& b = inputAt(transition.to);
    // The bitmaps share the samples' memory, so overlays drawn afterwards into a and b still show
    // in them.
    std::unique_ptr<Gdiplus::Bitmap> outputBitmap = Wrap(output);
    std::unique_ptr<Gdiplus::Bitmap> aBitmap = Wrap(a);
    std::unique_ptr<Gdiplus::Bitmap> bBitmap = Wrap(b);
    auto overlay = [&](const PINSAMPLE& picture, const CArray<int>& overlays, REFERENCE_TIME boxTime) {
        if (!picture.header || !picture.data)
            return;
        for (INT_PTR i = 0; i < overlays.GetSize(); ++i) {
            const PINSAMPLE& input = inputAt(overlays[i]);
            if (!input.header || !input.data)
                continue;
            RECT rect;
            int opacity = 100;
            // Boxes are resolved against the output's size, even though the drawing goes into an
            // input picture.
            GetInputRect(overlays[i], boxTime, input.header->biWidth, input.header->biHeight, OutputWidth(output),
                         OutputHeight(output), rect, opacity);
            DrawInput(picture, input, rect, opacity);
        }
    };
    // Overlays are painted into the input samples themselves. The outgoing ones stand where they
    // are now, the incoming ones where they will be when the transition stops.
    overlay(a, transition.fromOverlays, t);
    overlay(b, transition.toOverlays, transition.stop);
    if (!transition.transition)
        return;
    // A false result means that the effect did not draw with GDI+, and the raw buffers are tried
    // instead, with the output's header as the only format given.
    if (transition.transition->Draw(t, aBitmap.get(), bBitmap.get(), outputBitmap.get())) {
        return;
    }
    if (output.header && output.data && a.data && b.data)
        transition.transition->DrawRaw(t, output.header, a.data, b.data, output.data);
}
