/*
 * Asks the installed media-information service about one path by pointing a query at the fields of
 * a local MediaFacts, which is then returned.
 */
#include "timeline/production/media_queries.h"

#include "foundation/presentation/media_file_info.h"
#include "platform/mmtypes/dshow_guids.h"

MediaFacts AskMediaFacts(const CString& path, bool durationOfAudio)
{
    MediaFacts facts;
    MediaFileQuery query;
    query.Init();
    query.hasVideo = &facts.hasVideo;
    query.hasAudio = &facts.hasAudio;
    query.duration = &facts.duration;
    query.wantedType = durationOfAudio ? MEDIATYPE_Audio : MEDIATYPE_Video;
    query.compression = &facts.compression;
    query.audioChannels = &facts.audioChannels;
    query.audioRate = &facts.audioRate;
    facts.known = SUCCEEDED(AskMediaFileInfo(&query, path));
    // A failed call may have filled some fields, so all return to their defaults.
    if (!facts.known)
        facts = MediaFacts{};
    return facts;
}
