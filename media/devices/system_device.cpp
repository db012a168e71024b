#include "media/devices/system_device.h"

#include "media/devices/device_identification.h"

#include "foundation/xml/qvx_xml_string.h"
#include "platform/mfc/win_app.h"
#include "platform/outside/sorvanti/sorvanti.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>
#include <memory>

namespace DunveyDsUtils {
namespace {

log4cxx::LoggerPtr SystemDeviceLog() { return log4cxx::Logger::getLogger("media.devices.SystemDevice"); }

constexpr const wchar_t* kCrossBarKey = L"CrossBar";

CString SubSection(const CString& section)
{
    CString sub = section;
    if (sub.IsEmpty() || sub.GetAt(sub.GetLength() - 1) != L'\\')
        sub += L"\\";
    return sub + kCrossBarKey;
}

CWinAppProfile* Profile() { return AfxGetApp(); }

// Whether section names an existing key below the application's key.
bool SectionExists(const CString& section)
{
    CWinAppProfile* profile = Profile();
    if (!profile)
        return false;
    HKEY app = profile->GetAppRegistryKey();
    if (!app)
        return false;
    HKEY key = nullptr;
    const bool exists = RegOpenKeyEx(app, section, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (key)
        RegCloseKey(key);
    RegCloseKey(app);
    return exists;
}

// Deletes section\CrossBar and every key below it.
bool DeleteCrossbarTree(const CString& section)
{
    CWinAppProfile* profile = Profile();
    if (!profile)
        return false;
    HKEY app = profile->GetAppRegistryKey();
    if (!app)
        return false;
    HKEY key = nullptr;
    bool ok = RegOpenKeyEx(app, section, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS;
    if (ok)
        ok = RegDeleteTree(key, kCrossBarKey) == ERROR_SUCCESS;
    if (key)
        RegCloseKey(key);
    RegCloseKey(app);
    return ok;
}

CString ReadString(const CString& section, const wchar_t* entry)
{
    CWinAppProfile* profile = Profile();
    return profile ? profile->GetProfileString(section, entry, L"") : CString();
}

std::int32_t ReadInt(const CString& section, const wchar_t* entry, std::int32_t defaultValue)
{
    CWinAppProfile* profile = Profile();
    return profile ? static_cast<std::int32_t>(profile->GetProfileInt(section, entry, defaultValue)) : defaultValue;
}

bool WriteString(const CString& section, const wchar_t* entry, const CString& value)
{
    CWinAppProfile* profile = Profile();
    return profile && profile->WriteProfileString(section, entry, value);
}

bool WriteInt(const CString& section, const wchar_t* entry, std::int32_t value)
{
    CWinAppProfile* profile = Profile();
    return profile && profile->WriteProfileInt(section, entry, value);
}

// The four strings and the flags; false when the result is not valid.
bool LoadBase(CDeviceBase& record, const CString& section)
{
    record.m_strDisplayName = ReadString(section, L"DisplayName");
    record.m_strFriendlyName = ReadString(section, L"FriendlyName");
    record.m_strDescription = ReadString(section, L"Description");
    record.m_strDevicePath = ReadString(section, L"DevicePath");
    record.m_nDeviceType = static_cast<std::uint32_t>(ReadInt(section, L"DeviceType", 0));
    return record.IsValid();
}

bool SaveBase(const CDeviceBase& record, const CString& section)
{
    bool ok = WriteString(section, L"DisplayName", record.m_strDisplayName);
    ok = WriteString(section, L"FriendlyName", record.m_strFriendlyName) && ok;
    ok = WriteString(section, L"Description", record.m_strDescription) && ok;
    ok = WriteString(section, L"DevicePath", record.m_strDevicePath) && ok;
    ok = WriteInt(section, L"DeviceType", static_cast<std::int32_t>(record.m_nDeviceType)) && ok;
    return ok;
}

// --- XML form -----------------------------------------------------------------

bool AddText(QVXXmlString& xml, const wchar_t* name, const CString& value)
{
    CString escaped = value;
    QVXXmlString::Escape(escaped);
    return xml.OpenElement(name) && xml.AddElement(L"Name", 1, escaped) && xml.CloseElement(name);
}

bool AddNumber(QVXXmlString& xml, const wchar_t* name, std::int32_t value)
{
    return xml.OpenElement(name) && xml.AddElement(L"Value", 5, static_cast<std::uint32_t>(value)) &&
           xml.CloseElement(name);
}

bool ReadText(QVXXmlString& xml, const wchar_t* name, CString& value)
{
    QVXXmlString field;
    int position = 0;
    if (!xml.ReadElementText(name, field, position))
        return false;
    int inner = 0;
    return field.ReadElementText(L"Name", value, inner);
}

bool ReadNumber(QVXXmlString& xml, const wchar_t* name, std::int32_t& value)
{
    QVXXmlString field;
    int position = 0;
    if (!xml.ReadElementText(name, field, position))
        return false;
    int inner = 0;
    std::int32_t read = 0;
    if (!field.ReadElementValue(L"Value", &read, inner, 5))
        return false;
    value = read;
    return true;
}

bool WriteBaseXml(QVXXmlString& xml, const CDeviceBase& record)
{
    return AddText(xml, L"Name", record.m_strDisplayName) && AddText(xml, L"FriendlyName", record.m_strFriendlyName) &&
           AddText(xml, L"Description", record.m_strDescription) && AddText(xml, L"Path", record.m_strDevicePath) &&
           AddNumber(xml, L"Type", static_cast<std::int32_t>(record.m_nDeviceType));
}

bool ReadBaseXml(QVXXmlString& xml, CDeviceBase& record)
{
    std::int32_t flags = 0;
    const bool ok = ReadText(xml, L"Name", record.m_strDisplayName) &&
                    ReadText(xml, L"FriendlyName", record.m_strFriendlyName) &&
                    ReadText(xml, L"Description", record.m_strDescription) &&
                    ReadText(xml, L"Path", record.m_strDevicePath) && ReadNumber(xml, L"Type", flags);
    record.m_nDeviceType = static_cast<std::uint32_t>(flags);
    return ok;
}

bool WriteCrossbarXml(QVXXmlString& xml, const CCrossbar& bar)
{
    if (!xml.OpenElement(kCrossBarKey) || !WriteBaseXml(xml, bar))
        return false;
    const std::pair<const wchar_t*, std::int32_t> routes[] = {
        {L"XBarVidIn", bar.m_lXBarVidIn},   {L"XBarVidOut", bar.m_lXBarVidOut}, {L"XBarVidType", bar.m_lXBarVidType},
        {L"XBarAudIn", bar.m_lXBarAudIn},   {L"XBarAudOut", bar.m_lXBarAudOut}, {L"XBarAudType", bar.m_lXBarAudType}};
    for (const auto& [name, value] : routes)
        if (!AddNumber(xml, name, value))
            return false;
    if (bar.m_pUpstream && !WriteCrossbarXml(xml, *bar.m_pUpstream))
        return false;
    return xml.CloseElement(kCrossBarKey);
}

// Crossbars in one chain an XML record may hold: real cards chain two or
// three; a deeper nesting is refused, since each level reads the text below it.
constexpr int kMaxXmlCrossbarChain = 16;

// A crossbar from the text of its own element; depth counts it in its chain.
bool ReadCrossbarXml(QVXXmlString& xml, CCrossbar& bar, int depth = 1)
{
    if (depth > kMaxXmlCrossbarChain || !ReadBaseXml(xml, bar))
        return false;
    std::int32_t* const routes[] = {&bar.m_lXBarVidIn, &bar.m_lXBarVidOut, &bar.m_lXBarVidType,
                                    &bar.m_lXBarAudIn, &bar.m_lXBarAudOut, &bar.m_lXBarAudType};
    const wchar_t* const names[] = {L"XBarVidIn", L"XBarVidOut", L"XBarVidType",
                                    L"XBarAudIn", L"XBarAudOut", L"XBarAudType"};
    for (size_t i = 0; i < std::size(routes); ++i)
        if (!ReadNumber(xml, names[i], *routes[i]))
            return false;
    QVXXmlString upstream;
    int position = 0;
    if (!xml.ReadElementText(kCrossBarKey, upstream, position))
        return true;
    auto up = std::make_unique<CCrossbar>();
    if (!ReadCrossbarXml(upstream, *up, depth + 1))
        return false;
    delete bar.m_pUpstream;
    bar.m_pUpstream = up.release();
    return true;
}

bool LoadCrossbarChain(CCrossbar& bar, const CString& section, int depth);

// The crossbar stored below section replaces *slot; where none is stored,
// none is kept from before. false when the stored one cannot be read, or
// when it is deeper in the chain than a record holds (depth: its place).
bool LoadCrossbarBelow(const CString& section, CCrossbar*& slot, int depth)
{
    const CString sub = SubSection(section);
    if (!SectionExists(sub)) {
        delete slot;
        slot = nullptr;
        return true;
    }
    if (depth > kMaxXmlCrossbarChain) {
        LOG4CXX_WARN(SystemDeviceLog(), "LoadCrossbarBelow(): a chain of more than " << kMaxXmlCrossbarChain
                                        << " crossbars under " << Win32::ToUtf8(section) << " is not read");
        delete slot;
        slot = nullptr;
        return false;
    }
    auto crossbar = std::make_unique<CCrossbar>();
    const bool ok = LoadCrossbarChain(*crossbar, sub, depth);
    delete slot;
    slot = crossbar.release();
    return ok;
}

bool LoadCrossbarChain(CCrossbar& bar, const CString& section, int depth)
{
    if (!LoadBase(bar, section)) {
        bar.Reset();
        return false;
    }
    bar.m_lXBarVidIn = ReadInt(section, L"XBarVidIn", -1);
    bar.m_lXBarVidOut = ReadInt(section, L"XBarVidOut", -1);
    bar.m_lXBarVidType = ReadInt(section, L"XBarVidType", -1);
    bar.m_lXBarAudIn = ReadInt(section, L"XBarAudIn", -1);
    bar.m_lXBarAudOut = ReadInt(section, L"XBarAudOut", -1);
    bar.m_lXBarAudType = ReadInt(section, L"XBarAudType", -1);
    return LoadCrossbarBelow(section, bar.m_pUpstream, depth + 1);
}

} // namespace

// --- CDeviceBase ----------------------------------------------------------------

void CDeviceBase::Reset()
{
    m_strDisplayName.Empty();
    m_strFriendlyName.Empty();
    m_strDescription.Empty();
    m_strDevicePath.Empty();
    m_nDeviceType = 0;
}

bool CDeviceBase::IsValid() const
{
    if (m_nDeviceType == 0)
        return false;
    if (m_nDeviceType & kDeviceCrossbar)
        return true;
    return !m_strFriendlyName.IsEmpty() && (!(m_nDeviceType & kDeviceVideoPath) || !m_strDevicePath.IsEmpty());
}

bool CDeviceBase::SameRecordFields(const CDeviceBase& other) const
{
    // Both paths folded whole: CompareNoCase would stop the other one at a NUL
    // inside it, and a record would differ from its own copy.
    CString path = m_strDevicePath, otherPath = other.m_strDevicePath;
    return m_nDeviceType == other.m_nDeviceType && m_strDisplayName == other.m_strDisplayName &&
           m_strFriendlyName == other.m_strFriendlyName && m_strDescription == other.m_strDescription &&
           path.MakeLower() == otherPath.MakeLower();
}

bool CDeviceBase::SameIdentity(const CDeviceBase& other) const
{
    return m_strFriendlyName == other.m_strFriendlyName && m_strDescription == other.m_strDescription &&
           m_strDevicePath == other.m_strDevicePath;
}

void CDeviceBase::CopyBase(const CDeviceBase& other)
{
    m_strDisplayName = other.m_strDisplayName;
    m_strFriendlyName = other.m_strFriendlyName;
    m_strDescription = other.m_strDescription;
    m_strDevicePath = other.m_strDevicePath;
    m_nDeviceType = other.m_nDeviceType;
    m_nWaveInId = other.m_nWaveInId;
    m_strEndpointId = other.m_strEndpointId;
}

// --- CCrossbar ------------------------------------------------------------------

CCrossbar::CCrossbar() { m_nDeviceType = kDeviceCrossbar; }

CCrossbar::CCrossbar(const CCrossbar& other) : CDeviceBase() { CopyFrom(other); }

CCrossbar& CCrossbar::operator=(const CCrossbar& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CCrossbar::~CCrossbar() { Reset(); }

void CCrossbar::CopyFrom(const CCrossbar& other)
{
    CopyBase(other);
    m_lXBarVidIn = other.m_lXBarVidIn;
    m_lXBarVidOut = other.m_lXBarVidOut;
    m_lXBarVidType = other.m_lXBarVidType;
    m_lXBarAudIn = other.m_lXBarAudIn;
    m_lXBarAudOut = other.m_lXBarAudOut;
    m_lXBarAudType = other.m_lXBarAudType;
    CCrossbar* upstream = other.m_pUpstream ? new CCrossbar(*other.m_pUpstream) : nullptr;
    delete m_pUpstream;
    m_pUpstream = upstream;
}

bool CCrossbar::operator==(const CCrossbar& other) const
{
    if (this == &other)
        return true;
    if (!SameRecordFields(other) || m_lXBarVidIn != other.m_lXBarVidIn || m_lXBarVidOut != other.m_lXBarVidOut ||
        m_lXBarVidType != other.m_lXBarVidType || m_lXBarAudIn != other.m_lXBarAudIn ||
        m_lXBarAudOut != other.m_lXBarAudOut || m_lXBarAudType != other.m_lXBarAudType)
        return false;
    if (!m_pUpstream || !other.m_pUpstream)
        return !m_pUpstream && !other.m_pUpstream;
    return *m_pUpstream == *other.m_pUpstream;
}

bool CCrossbar::RoutesMatch(const CCrossbar& other, bool video, bool audio) const
{
    if (!SameIdentity(other))
        return false;
    if (video && (m_lXBarVidIn != other.m_lXBarVidIn || m_lXBarVidOut != other.m_lXBarVidOut ||
                  m_lXBarVidType != other.m_lXBarVidType))
        return false;
    if (audio && (m_lXBarAudIn != other.m_lXBarAudIn || m_lXBarAudOut != other.m_lXBarAudOut ||
                  m_lXBarAudType != other.m_lXBarAudType))
        return false;
    if (!video && !audio)
        return true;
    if (m_pUpstream)
        return other.m_pUpstream && m_pUpstream->RoutesMatch(*other.m_pUpstream, video, audio);
    return true;
}

void CCrossbar::Reset()
{
    CDeviceBase::Reset();
    m_lXBarVidIn = m_lXBarVidOut = m_lXBarVidType = -1;
    m_lXBarAudIn = m_lXBarAudOut = m_lXBarAudType = -1;
    delete m_pUpstream;
    m_pUpstream = nullptr;
}

bool CCrossbar::LoadFromProfile(const CString& section) { return LoadCrossbarChain(*this, section, 1); }

bool CCrossbar::SaveToProfile(const CString& section)
{
    bool ok = SaveBase(*this, section);
    const std::pair<const wchar_t*, std::int32_t> routes[] = {
        {L"XBarVidIn", m_lXBarVidIn}, {L"XBarVidOut", m_lXBarVidOut}, {L"XBarVidType", m_lXBarVidType},
        {L"XBarAudIn", m_lXBarAudIn}, {L"XBarAudOut", m_lXBarAudOut}, {L"XBarAudType", m_lXBarAudType}};
    for (const auto& [name, value] : routes)
        ok = WriteInt(section, name, value) && ok;
    if (m_pUpstream)
        ok = m_pUpstream->SaveToProfile(SubSection(section)) && ok;
    return ok;
}

bool CCrossbar::ReadXml(const CString& source, const CString& tag)
{
    QVXXmlString xml;
    xml.SetText(source);
    QVXXmlString own;
    int position = 0;
    CCrossbar read;
    if (!xml.ReadElementText(tag, own, position) || !ReadCrossbarXml(own, read)) {
        Reset();
        return false;
    }
    *this = read;
    return true;
}

bool CCrossbar::WriteXml(CString& out)
{
    QVXXmlString xml;
    if (!WriteCrossbarXml(xml, *this))
        return false;
    out += xml.GetText();
    return true;
}

// --- CSystemDevice ----------------------------------------------------------------

CSystemDevice::CSystemDevice() = default;

CSystemDevice::CSystemDevice(const CString& name, const CString& description, const CString& path,
                             const wchar_t* displayName, std::uint32_t flags)
{
    m_strFriendlyName = name;
    m_strDescription = description;
    m_strDevicePath = path;
    m_nDeviceType = flags;
    if (displayName && *displayName)
        m_strDisplayName = displayName;
    else
        m_strDisplayName = description.IsEmpty() ? name : description;
}

CSystemDevice::CSystemDevice(const CSystemDevice& other) : CDeviceBase() { *this = other; }

CSystemDevice& CSystemDevice::operator=(const CSystemDevice& other)
{
    if (this == &other)
        return *this;
    CopyBase(other);
    CCrossbar* crossbar = other.m_pCrossbar ? new CCrossbar(*other.m_pCrossbar) : nullptr;
    delete m_pCrossbar;
    m_pCrossbar = crossbar;
    if (other.m_lAnalogVideoDecodeType >= 1 && other.m_lAnalogVideoDecodeType <= 0x100000)
        m_lAnalogVideoDecodeType = other.m_lAnalogVideoDecodeType;
    return *this;
}

CSystemDevice::~CSystemDevice() { Reset(); }

bool CSystemDevice::operator==(const CSystemDevice& other) const
{
    return this == &other || SameRecordFields(other);
}

bool CSystemDevice::IsSameDevice(const CSystemDevice& other, bool compareVideoRoute, bool compareAudioRoute) const
{
    if (this == &other)
        return true;
    if (!SameIdentity(other))
        return false;
    if (m_pCrossbar && other.m_pCrossbar && (compareVideoRoute || compareAudioRoute))
        return m_pCrossbar->RoutesMatch(*other.m_pCrossbar, compareVideoRoute, compareAudioRoute);
    return true;
}

bool CSystemDevice::SetCrossbar(const CCrossbar& crossbar)
{
    if (!crossbar.IsValid())
        return false;
    CCrossbar* copy = new CCrossbar(crossbar);
    delete m_pCrossbar;
    m_pCrossbar = copy;
    return true;
}

void CSystemDevice::RefreshWaveInId()
{
    if (!(m_nDeviceType & kDeviceAudio))
        return;
    int index = -1;
    if (FindWaveInIdByEndpoint(m_strEndpointId, &index) == S_OK)
        m_nWaveInId = index;
}

void CSystemDevice::Reset()
{
    CDeviceBase::Reset();
    delete m_pCrossbar;
    m_pCrossbar = nullptr;
}

bool CSystemDevice::LoadFromProfile(const CString& section)
{
    if (!LoadBase(*this, section)) {
        Reset();
        return false;
    }
    m_lAnalogVideoDecodeType = ReadInt(section, L"AnalogVideoDecodeType", m_lAnalogVideoDecodeType);
    return LoadCrossbarBelow(section, m_pCrossbar, 1);
}

bool CSystemDevice::SaveToProfile(const CString& section)
{
    const CString sub = SubSection(section);
    bool ok = true;
    if (SectionExists(sub))
        ok = DeleteCrossbarTree(section);
    ok = SaveBase(*this, section) && ok;
    ok = WriteInt(section, L"AnalogVideoDecodeType", m_lAnalogVideoDecodeType) && ok;
    if (m_pCrossbar)
        ok = m_pCrossbar->SaveToProfile(sub) && ok;
    return ok;
}

bool CSystemDevice::ReadXml(const CString& source, const CString& tag)
{
    delete m_pCrossbar;
    m_pCrossbar = nullptr;
    QVXXmlString xml;
    xml.SetText(source);
    QVXXmlString own;
    int position = 0;
    CSystemDevice read;
    bool ok = xml.ReadElementText(tag, own, position) && ReadBaseXml(own, read) &&
              ReadNumber(own, L"AnalogVideoDecodeType", read.m_lAnalogVideoDecodeType);
    if (ok) {
        QVXXmlString bar;
        int barPosition = 0;
        if (own.ReadElementText(kCrossBarKey, bar, barPosition)) {
            auto crossbar = std::make_unique<CCrossbar>();
            ok = ReadCrossbarXml(bar, *crossbar);
            read.m_pCrossbar = crossbar.release();
        }
    }
    if (!ok) {
        // Never half-filled: only the unusable mark survives a failed read.
        const std::uint32_t unusable = m_nDeviceType & kDeviceUnusable;
        Reset();
        m_nDeviceType = unusable;
        return false;
    }
    CopyBase(read);
    m_lAnalogVideoDecodeType = read.m_lAnalogVideoDecodeType;
    m_pCrossbar = read.m_pCrossbar;
    read.m_pCrossbar = nullptr;
    return true;
}

bool CSystemDevice::WriteXml(CString& out)
{
    QVXXmlString xml;
    if (!WriteBaseXml(xml, *this) || !AddNumber(xml, L"AnalogVideoDecodeType", m_lAnalogVideoDecodeType))
        return false;
    if (m_pCrossbar && !WriteCrossbarXml(xml, *m_pCrossbar))
        return false;
    out += xml.GetText();
    return true;
}

// --- lists ------------------------------------------------------------------------

void CopyDeviceList(const DeviceVector& from, DeviceArray& to)
{
    to.RemoveAll();
    for (const CSystemDevice& device : from)
        to.Add(device);
}

void CopyDeviceList(const DeviceArray& from, DeviceVector& to)
{
    to.clear();
    for (INT_PTR i = 0; i < from.GetSize(); ++i)
        to.push_back(from[i]);
}

// --- the capture filter module's access -----------------------------------------

namespace {

bool CrossbarRouteAt(const CSystemDevice* device, int level, Sorvanti::CrossbarRoute* route)
{
    if (!device || !route || level < 0)
        return false;
    const CCrossbar* bar = device->m_pCrossbar;
    for (int i = 0; bar && i < level; ++i)
        bar = bar->m_pUpstream;
    if (!bar)
        return false;
    *route = {bar->m_strDevicePath.GetString(), bar->m_lXBarVidIn, bar->m_lXBarVidOut, bar->m_lXBarAudIn,
              bar->m_lXBarAudOut};
    return true;
}

} // namespace

void InstallSorvantiDeviceRecords()
{
    static const Sorvanti::DeviceRecordFunctions functions{
        [](const CSystemDevice* d) { return d->m_strDevicePath.GetString(); },
        [](const CSystemDevice* d) { return d->m_strFriendlyName.GetString(); },
        [](const CSystemDevice* d) { return static_cast<unsigned>(d->m_nDeviceType); },
        [](const CSystemDevice* from, CSystemDevice* to) {
            if (!from || !to)
                return false;
            *to = *from;
            return true;
        },
        [](const CSystemDevice* d) { return new CSystemDevice(*d); },
        [](CSystemDevice* d) { delete d; },
        &CrossbarRouteAt};
    Sorvanti::InstallDeviceRecordFunctions(functions);
}

} // namespace DunveyDsUtils
