#pragma once
// Named transitions drawn directly into 32-bit frames: span masks that take
// runs of the outgoing picture A back into the output, pixel blends of A and
// the output, and meshes that map A and B onto surfaces seen in perspective.

#include "platform/gdi/gdi_types.h"

#include <cstddef>
#include <cstdint>

// The output holds the incoming picture B on entry and is drawn over in
// place; A has the output's size. Progress is clamped to [0, 1] (NaN counts
// 0); an unknown name renders as "Spiral". A header that is not 32 bits per
// pixel, has no pixels or is beyond 32767 pixels a side or 2^28 pixels in
// all leaves the output unchanged.
void RenderAdvancedTransition(const BYTE* a, BYTE* output, const BITMAPINFOHEADER& header, const wchar_t* name,
                              double progress);

namespace AdvancedTransitions {

enum Kind : std::int32_t { SpanMask = 0, PixelBlend = 1, Mesh = 2 };

struct Frame; // a checked header: width, height and stride

// Kind 0: writes the same number of span values for every row, row r = 0
// first (the last row in memory), and advances cursor past them.
using SpanRoutine = void (*)(double p, const Frame& frame, std::int32_t*& cursor);
// Kind 1: blends A into the output in memory order.
using BlendRoutine = void (*)(double p, const Frame& frame, const BYTE* a, BYTE* output, int flag);
// Kind 2: draws A and B onto a zero-filled output.
using MeshRoutine = void (*)(double p, const Frame& frame, const BYTE* a, const BYTE* b, BYTE* output, int flag);

struct Entry {
    const char* name;
    Kind kind;
    SpanRoutine span;
    BlendRoutine blend;
    MeshRoutine mesh;
};

// The table in its fixed order; names compare ASCII case-insensitively.
const Entry* Registry(std::size_t& count);
// The entry of name, or the first ("Spiral") when there is none.
const Entry& FindEntry(const wchar_t* name);

} // namespace AdvancedTransitions
