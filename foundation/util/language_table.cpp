/*
 * Stores language codes in a fixed array of buckets, each a small list searched in order. Bucket
 * picks the list by remainder, and the lookups, changes and removals go through it. The iterator
 * walks the lists in turn and steps over empty ones. One map for the process is created on first
 * use and filled by InitLanguageMap.
 */
#include "foundation/util/language_table.h"

namespace QVXUtl::QVXLanguage {

// At least one bucket, because Bucket divides by their number.
CLanguageMap::CLanguageMap(unsigned hashTableSize) : m_buckets(hashTableSize ? hashTableSize : 1) {}

std::vector<CLanguageMap::Entry>& CLanguageMap::Bucket(eLanguage language)
{
    // The unsigned cast keeps negative ids in range. With 17 buckets, Japanese (17) shares bucket
    // 0 with None, and Korean (18) goes to bucket 1.
    return m_buckets[static_cast<unsigned>(language) % m_buckets.size()];
}

const std::vector<CLanguageMap::Entry>& CLanguageMap::Bucket(eLanguage language) const
{
    return m_buckets[static_cast<unsigned>(language) % m_buckets.size()];
}

CString& CLanguageMap::operator[](eLanguage language)
{
    std::vector<Entry>& bucket = Bucket(language);
    for (Entry& entry : bucket)
        if (entry.first == language)
            return entry.second;
    // Growing the bucket can move its entries, so references returned earlier for the same bucket
    // may become invalid.
    bucket.emplace_back(language, CString());
    ++m_count;
    return bucket.back().second;
}

bool CLanguageMap::Lookup(eLanguage language, CString& code) const
{
    for (const Entry& entry : Bucket(language))
        if (entry.first == language) {
            code = entry.second;
            return true;
        }
    return false;
}

void CLanguageMap::SetAt(eLanguage language, const CString& code) { (*this)[language] = code; }

bool CLanguageMap::RemoveKey(eLanguage language)
{
    std::vector<Entry>& bucket = Bucket(language);
    for (auto it = bucket.begin(); it != bucket.end(); ++it)
        if (it->first == language) {
            bucket.erase(it);
            --m_count;
            return true;
        }
    return false;
}

void CLanguageMap::RemoveAll()
{
    for (std::vector<Entry>& bucket : m_buckets)
        bucket.clear();
    m_count = 0;
}

CLanguageMap::const_iterator::const_iterator(const std::vector<std::vector<Entry>>* buckets, std::size_t bucket)
    : m_buckets(buckets), m_bucket(bucket)
{
    SkipEmpty();
}

void CLanguageMap::const_iterator::SkipEmpty()
{
    // Stops at an entry or at bucket count with index 0, which is what end() holds; an empty map
    // therefore has begin() equal to end().
    while (m_bucket < m_buckets->size() && m_index >= (*m_buckets)[m_bucket].size()) {
        ++m_bucket;
        m_index = 0;
    }
}

CLanguageMap::const_iterator& CLanguageMap::const_iterator::operator++()
{
    ++m_index;
    SkipEmpty();
    return *this;
}

namespace {

CLanguageMap& TheMap()
{
    static CLanguageMap map;
    return map;
}

} // namespace

void InitLanguageMap()
{
    // Uses TheMap, not LanguageMap, whose static initialiser calls this function and must not be
    // re-entered. A repeated call resets the six codes and keeps other entries.
    CLanguageMap& map = TheMap();
    map.SetAt(None, L"UNKNOWN");
    map.SetAt(German, L"deu");
    map.SetAt(English, L"enu");
    map.SetAt(French, L"fra");
    map.SetAt(Japanese, L"jpn");
    map.SetAt(Korean, L"kor");
}

CLanguageMap& LanguageMap()
{
    static bool filled = (InitLanguageMap(), true);
    (void)filled;
    return TheMap();
}

} // namespace QVXUtl::QVXLanguage
