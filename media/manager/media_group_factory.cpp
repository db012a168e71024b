/*
 * Chooses between two IMediaGroup classes by the reported Windows version and one switch, and
 * returns the new object, or null when the allocation fails, since both branches use the
 * non-throwing new.
 */
#include "media/manager/media_group_factory.h"

#include "media/devices/media_switches.h"
#include "media/manager/media_group_directshow.h"
#include "media/manager/media_group_mf.h"

#include "foundation/util/version_utils.h"

#include <new>

IMediaGroup* CreateMediaGroupObject(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources)
{
    // The switch is asked before the version, whatever the version.
    const bool mfRecording = IsMediaSwitchEnabled(kAllowMfDeviceRecording);
    if (QVXUtl::GetOSVersion() >= QVXUtl::OSVersionWin8 && mfRecording)
        return new (std::nothrow) CMediaGroupMF(restrictions, allowSeveralVideoSources);
    return new (std::nothrow) CMediaGroupDirectShow(restrictions, allowSeveralVideoSources);
}
