#pragma once
// The fixed texts of the timeline's error codes.

inline constexpr int kTimelineErrorCodeCount = 215;

// The code's text, or null for a code outside 0..214.
const wchar_t* TimelineErrorText(int code);
