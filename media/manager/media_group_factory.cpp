#include "media/manager/media_group_factory.h"

#include "media/devices/media_switches.h"
#include "media/manager/media_group_directshow.h"

#include "foundation/util/version_utils.h"

#include <new>

IMediaGroup* CreateMediaGroupObject(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources)
{
    // The switch is asked before the version, whatever the version.
    const bool mfRecording = IsMediaSwitchEnabled(kAllowMfDeviceRecording);
    const bool mfCapable = QVXUtl::GetOSVersion() >= QVXUtl::OSVersionWin8;
    // Only the DirectShow group exists so far.
    (void)mfRecording;
    (void)mfCapable;
    return new (std::nothrow) CMediaGroupDirectShow(restrictions, allowSeveralVideoSources);
}
