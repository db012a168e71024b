#pragma once
// How often the presenter paused the current recording: counted by the
// recording page, read and reset by the post-recording page's usage report.

int GetRecordingPauseCount();
void IncrementRecordingPauseCount();
// The count so far; it starts again at 0.
int TakeRecordingPauseCount();
