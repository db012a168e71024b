#pragma once
// The process-wide count of the pauses of the current recording: the
// recording page adds to it, the post-recording page reports and resets it.

int GetRecordingPauseCount();
void IncrementRecordingPauseCount();
void ResetRecordingPauseCount();
