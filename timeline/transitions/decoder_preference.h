#pragma once
// The decoders a timeline graph prefers for its MP4 clips.

struct IUnknown;

// Puts the three preferred decoders into the graph's filter cache and makes
// the last the preferred one for raw and ADTS AAC; false when a step failed
// (the filters cached until then stay).
bool ApplyDecoderPreference(IUnknown* graph);
