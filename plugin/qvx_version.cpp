/*
 * Keeps a version as three ints and compares, prints and parses them. Both constructor and parser
 * may store values that IsValid refuses, so callers check it themselves. ToText is the one place
 * the dotted form is built, and ToCString only converts its result.
 */
#include "plugin/qvx_version.h"

#include "platform/win32/text.h"

#include <cstdlib>
#include <string_view>
#include <tuple>

namespace QVXUtl {

void QVXBaseVersion::Set(int major, int minor, int build)
{
    m_major = major;
    m_minor = minor;
    m_build = build;
}

void QVXBaseVersion::Get(int* major, int* minor, int* build) const
{
    if (major)
        *major = m_major;
    if (minor)
        *minor = m_minor;
    if (build)
        *build = m_build;
}

bool QVXBaseVersion::IsValid() const
{
    return m_major > 0 && m_minor >= 0 && m_build >= 0;
}

bool QVXBaseVersion::Equals(const QVXBaseVersion& other) const
{
    return m_major == other.m_major && m_minor == other.m_minor && m_build == other.m_build;
}

bool QVXBaseVersion::IsGreater(const QVXBaseVersion& other) const
{
    // The tie compares major first and later parts only on equality, as numbers: 4.10.0 is greater
    // than 4.3.7.
    return std::tie(m_major, m_minor, m_build) > std::tie(other.m_major, other.m_minor, other.m_build);
}

std::string QVXBaseVersion::ToText() const
{
    return std::to_string(m_major) + "." + std::to_string(m_minor) + "." + std::to_string(m_build);
}

CString QVXBaseVersion::ToCString() const
{
    return Win32::FromUtf8(ToText());
}

void QVXBaseVersion::FromText(const char* text)
{
    int parts[3] = {0, 0, 0};
    int count = 0;
    std::string_view rest = text ? text : "";
    while (!rest.empty() && count < 3) {
        const std::size_t dot = rest.find('.');
        const std::string field(rest.substr(0, dot));
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        // An empty field uses no slot, so "4..3" gives 4, 3, 0, while a field without digits takes
        // one as 0: "7b.x.3" gives 7, 0, 3.
        if (field.empty())
            continue;
        parts[count++] = std::atoi(field.c_str());
    }
    Set(parts[0], parts[1], parts[2]);
}

} // namespace QVXUtl
