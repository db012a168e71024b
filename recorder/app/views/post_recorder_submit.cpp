// How the post-recording page ends. Until the submission is built, Submit
// and Discard only pause playback.

#include "recorder/app/views/post_recorder_view.h"

void PostRecorderView::Submit() { PausePlayback(true); }

void PostRecorderView::Discard() { PausePlayback(true); }

void PostRecorderView::FinishPage() { PausePlayback(true); }
