#pragma once
// The table of the languages the suite's programs know: Windows primary
// language ids and their three-letter codes.

#include "platform/win32/cstring.h"

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace QVXUtl::QVXLanguage {

// Windows primary language identifiers; any other id may be stored too.
enum eLanguage : int {
    None = 0,
    German = 7,
    English = 9,
    French = 12,
    Japanese = 17,
    Korean = 18,
};

// A hash map from language id to code with a fixed number of buckets. Walking
// goes bucket by bucket, each in the order its entries were added. Not
// synchronised: fill it before threads share it.
class CLanguageMap {
public:
    using Entry = std::pair<eLanguage, CString>;
    static constexpr unsigned kDefaultHashTableSize = 17;

    explicit CLanguageMap(unsigned hashTableSize = kDefaultHashTableSize);

    // The code of the language; a language the map lacks is added with an
    // empty code.
    CString& operator[](eLanguage language);
    bool Lookup(eLanguage language, CString& code) const;
    void SetAt(eLanguage language, const CString& code);
    bool RemoveKey(eLanguage language);
    void RemoveAll();

    std::size_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    unsigned GetHashTableSize() const { return static_cast<unsigned>(m_buckets.size()); }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        const_iterator() = default;
        reference operator*() const { return (*m_buckets)[m_bucket][m_index]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const
        {
            return m_bucket == other.m_bucket && m_index == other.m_index;
        }

    private:
        friend class CLanguageMap;
        const_iterator(const std::vector<std::vector<Entry>>* buckets, std::size_t bucket);
        void SkipEmpty();

        const std::vector<std::vector<Entry>>* m_buckets = nullptr;
        std::size_t m_bucket = 0;
        std::size_t m_index = 0;
    };

    const_iterator begin() const { return const_iterator(&m_buckets, 0); }
    const_iterator end() const { return const_iterator(&m_buckets, m_buckets.size()); }

private:
    std::vector<Entry>& Bucket(eLanguage language);
    const std::vector<Entry>& Bucket(eLanguage language) const;

    std::vector<std::vector<Entry>> m_buckets;
    std::size_t m_count = 0;
};

// The process-wide map, filled by InitLanguageMap when first used.
CLanguageMap& LanguageMap();

// Puts the six known languages into the process-wide map: 0 "UNKNOWN",
// 7 "deu", 9 "enu", 12 "fra", 17 "jpn", 18 "kor".
void InitLanguageMap();

} // namespace QVXUtl::QVXLanguage
