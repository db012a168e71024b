#pragma once
// Three-part version numbers as the uploader reports them.

#include "platform/win32/cstring.h"

#include <string>

namespace QVXUtl {

class QVXBaseVersion {
public:
    QVXBaseVersion() = default;
    QVXBaseVersion(int major, int minor, int build) : m_major(major), m_minor(minor), m_build(build) {}
    virtual ~QVXBaseVersion() = default;

    void Set(int major, int minor, int build);
    // Null pointers are skipped.
    void Get(int* major, int* minor, int* build) const;
    // Major above 0, minor and build not negative.
    bool IsValid() const;

    bool Equals(const QVXBaseVersion& other) const;
    bool IsGreater(const QVXBaseVersion& other) const;
    bool IsGreaterOrEqual(const QVXBaseVersion& other) const { return Equals(other) || IsGreater(other); }

    // "major.minor.build".
    std::string ToText() const;
    CString ToCString() const;
    // Fields split at dots, empty ones skipped; the first three read as atoi
    // reads them; missing parts 0.
    void FromText(const char* text);

private:
    int m_major = 0;
    int m_minor = 0;
    int m_build = 0;
};

class QVXVersion : public QVXBaseVersion {
public:
    using QVXBaseVersion::QVXBaseVersion;
};

} // namespace QVXUtl
