/*
 * Answers media queries from earlier probe results, keyed by file system path and checked against
 * the file's device, inode, size and modification time. A query stats the file, then looks under
 * the lock for an entry with the same stamp. On a miss it probes with the lock released, then
 * takes the lock again to store the result and copy it to the query's outputs. Failed probes are
 * not stored, so a later query for that path probes again. The probe function and the probe
 * counter are atomics, used without the lock.
 */
#include "timeline/mediainfo/media_file_info.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/win32/file_api.h"
#include "platform/win32/sync.h"
#include "timeline/mediainfo/media_info_cache.h"

#include <log4cxx/logger.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <string>

namespace {

log4cxx::LoggerPtr MediaFileInfoLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Timeline.MediaFileInfo");
    return logger;
}

// What tells one version of a file from another.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    LONGLONG modified = 0; // nanoseconds

    bool operator==(const FileStamp&) const = default;
};

// Follows symbolic links, so a dangling link fails like a missing file. The stamp is written only
// on success.
bool StatRegularFile(const std::string& path, FileStamp& stamp)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified = static_cast<LONGLONG>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

struct Entry {
    std::string key;
    FileStamp stamp;
    tagMEDIASTORE record;
};

// Made on first use and never torn down, so that a query during shut-down
// meets no destroyed lock.
struct Cache {
    CCriticalSection lock;
    std::deque<Entry> entries; // oldest first
    std::atomic<MediaInfoCache::ProbeFunction> probe{&ProbeMediaFile};
    std::atomic<ULONGLONG> probes{0};

    // The caller must hold the lock for as long as it uses the iterator.
    std::deque<Entry>::iterator Find(const std::string& key)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->key == key)
                return it;
        return entries.end();
    }
};

Cache& TheCache()
{
    static Cache* const cache = new Cache;
    return *cache;
}

// Converts seconds to units of 100 nanoseconds, dropping any fraction of a unit: 2.0 becomes
// 20000000. NaN, infinities, zero and negative lengths become 0.
LONGLONG ToReferenceTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    const double units = seconds * 10000000.0;
    // As a double this literal is 2^63, the first value too large for LONGLONG, so the cast below
    // never sees it.
    if (units >= 9223372036854775807.0)
        return std::numeric_limits<LONGLONG>::max();
    return static_cast<LONGLONG>(units);
}

int Positive(int value)
{
    // The smallest int has no positive counterpart, and negating it would overflow.
    if (value == std::numeric_limits<int>::min())
        return std::numeric_limits<int>::max();
    return value < 0 ? -value : value;
}

template <class T, class V>
void Set(T* output, V value)
{
    if (output)
        *output = static_cast<T>(value);
}

// Writes only the outputs that the query points at. With several streams of one kind, the last
// one's length counts.
void Answer(const tagMEDIASTORE& record, MediaFileQuery& query)
{
    query.Clear(false);
    double videoLength = 0, audioLength = 0;
    for (INT_PTR i = 0; i < record.streams.GetSize(); ++i) {
        const MEDIASTREAMLENGTH& stream = record.streams[i];
        if (stream.majorType == MEDIATYPE_Video) {
            Set(query.hasVideo, TRUE);
            videoLength = stream.length;
        } else if (stream.majorType == MEDIATYPE_Audio) {
            Set(query.hasAudio, TRUE);
            audioLength = stream.length;
        }
    }
    Set(query.frameRate, record.frameRate);
    Set(query.compression, record.codec);
    Set(query.width, Positive(record.width));
    Set(query.height, Positive(record.height));
    Set(query.bitDepth, record.bitsPerPixel);
    Set(query.bitRate, record.rate);
    Set(query.audioRate, record.samplesPerSecond);
    // Without a wanted type, video goes first: lengths of 0 and 1.5 seconds give the audio's
    // 15000000. For a type other than these three, nothing is written here.
    if (query.duration) {
        if (query.wantedType == GUID_NULL)
            *query.duration = ToReferenceTime(videoLength > 0 ? videoLength : audioLength);
        else if (query.wantedType == MEDIATYPE_Video)
            *query.duration = ToReferenceTime(videoLength);
        else if (query.wantedType == MEDIATYPE_Audio)
            *query.duration = ToReferenceTime(audioLength);
    }
    Set(query.streamCount, record.streamCount);
    Set(query.audioBits, record.bitsPerSample);
    Set(query.audioChannels, record.channels);
    if (query.extra)
        std::copy(std::begin(record.matrix), std::end(record.matrix), query.extra);
}

} // namespace

HRESULT GetMediaFileInfo(MediaFileQuery* query, CString path)
{
    if (!query)
        return E_POINTER;
    const std::string key = Win32::FileSystemPath(path.GetString());
    FileStamp stamp;
    // The stamp is taken before the probe, so if the file changes meanwhile, the entry carries the
    // old stamp and the next query probes again.
    if (!StatRegularFile(key, stamp)) {
        LOG4CXX_DEBUG(MediaFileInfoLog(), "GetMediaFileInfo(): " << key << " is not a regular file");
        return E_FAIL;
    }
    Cache& cache = TheCache();
    {
        CSingleLock lock(&cache.lock, TRUE);
        const auto found = cache.Find(key);
        if (found != cache.entries.end()) {
            if (found->stamp == stamp) {
                Answer(found->record, *query);
                return S_OK;
            }
            cache.entries.erase(found);
        }
    }

    tagMEDIASTORE record;
    // Counted before the call, so failed probes count too. With the lock free, a slow file does
    // not hold up other queries, but two threads may probe the same file.
    cache.probes.fetch_add(1);
    const HRESULT hr = cache.probe.load()(&record, path);
    if (FAILED(hr)) {
        LOG4CXX_INFO(MediaFileInfoLog(), "GetMediaFileInfo(): cannot probe " << key << " (0x" << std::hex
                                                                  << static_cast<unsigned long>(hr) << ")");
        return E_FAIL;
    }
    record.modificationTime = stamp.modified;

    CSingleLock lock(&cache.lock, TRUE);
    // Another thread may have stored this path during the probe; its entry is then overwritten in
    // place.
    const auto found = cache.Find(key);
    if (found == cache.entries.end()) {
        // The entry stored first goes first; a hit does not move an entry back.
        if (static_cast<INT_PTR>(cache.entries.size()) >= MediaInfoCache::kCapacity)
            cache.entries.pop_front();
        cache.entries.push_back(Entry{key, stamp, std::move(record)});
        // The local record has been moved from, so the answer is read from the stored one, still
        // under the lock.
        Answer(cache.entries.back().record, *query);
    } else {
        found->stamp = stamp;
        found->record = std::move(record);
        Answer(found->record, *query);
    }
    return S_OK;
}

namespace MediaInfoCache {

// Returns the replaced function so that the caller can put it back; null selects ProbeMediaFile.
// Stored entries stay.
ProbeFunction SetProbeFunction(ProbeFunction probe)
{
    return TheCache().probe.exchange(probe ? probe : &ProbeMediaFile);
}

ULONGLONG ProbeCount()
{
    return TheCache().probes.load();
}

void Empty()
{
    Cache& cache = TheCache();
    CSingleLock lock(&cache.lock, TRUE);
    cache.entries.clear();
}

} // namespace MediaInfoCache
