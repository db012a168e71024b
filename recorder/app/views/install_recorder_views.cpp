#include "recorder/app/views/install_recorder_views.h"

#include "recorder/app/pages/page_factory.h"

void InstallRecorderViews()
{
    // No page class is built yet: the frame runs without a view.
}
