/*
 * Hands the page factory one creator function for each of the start, recording and post-recording
 * pages; no page is made until the factory calls a creator.
 */
#include "recorder/app/views/install_recorder_views.h"

#include "recorder/app/pages/page_factory.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recorder/app/views/persistent_recorder_view.h"
#include "recorder/app/views/post_recorder_view.h"
#include "recorder/app/views/prerecorder_view.h"

void InstallRecorderViews()
{
    SetRecorderPageCreator(kStartPage, &CreatePrerecorderView);
    SetRecorderPageCreator(kRecordingPage, &CreatePersistentRecorderView);
    SetRecorderPageCreator(kPostRecordingPage, &PostRecorderView::Create);
}
