#pragma once
// Makes the media group the machine records with: Media Foundation from
// Windows 8 on with AllowMfDeviceRecording on, DirectShow otherwise.

#include "media/manager/media_group.h"

// restrictions: the manager's, not owned. Null when no group could be made.
IMediaGroup* CreateMediaGroupObject(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources);
