/*
 * Holds the process's current analytics implementation behind a mutex and swaps it on request,
 * while callers keep the one they fetched alive through a shared_ptr.
 */
#include "foundation/util/usage_data.h"

#include "foundation/util/usage_data_tallytics.h"

OvantaUsageData::OvantaUsageData() : m_pImpl(std::make_shared<OvantaTallyticsUsageData>()) {}

OvantaUsageData::~OvantaUsageData()
{
    // Declared outside the locked block, so the implementation is destroyed, with its library
    // calls, only after m_lock is released.
    std::shared_ptr<IOvantaUsageData> last;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        last.swap(m_pImpl);
    }
}

OvantaUsageData& OvantaUsageData::GetInstance()
{
    static OvantaUsageData holder;
    return holder;
}

void OvantaUsageData::SetEnabled(bool enabled)
{
    std::shared_ptr<IOvantaUsageData> next;
    if (enabled)
        next = std::make_shared<OvantaTallyticsUsageData>();
    else
        next = std::make_shared<OvantaNoOpUsageData>();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        next.swap(m_pImpl);
    }
    // next now holds the previous one: it goes when its last user lets go of
    // it, here or in another thread.
}

std::shared_ptr<IOvantaUsageData> OvantaUsageData::GetImpl() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pImpl;
}

bool OvantaUsageData::EventTrackNum(const CString& category, const CString& event, double value)
{
    // The local reference keeps the implementation alive for this call even if SetEnabled()
    // replaces it meanwhile.
    std::shared_ptr<IOvantaUsageData> impl = GetImpl();
    return impl ? impl->EventTrackNum(category, event, value) : false;
}
