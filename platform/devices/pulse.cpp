// The PulseAudio server's volumes and lists, and the watch of its sources and sinks.

#include "platform/devices/pulse_client_internal.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace Devices::Pulse {

using namespace Detail;

namespace {

// Filled in by the libpulse callbacks through their user pointer. found tells a missing device
// from one whose volume is zero.
struct DeviceVolume {
    bool found = false;
    pa_cvolume volume{};
};

// A source's or sink's volume, under no lock; false when it is not there.
bool ReadVolume(bool sink, const std::string& name, DeviceVolume& result)
{
    // libpulse takes plain function pointers, so the callbacks capture nothing and get the result
    // as user data. eol is non-zero at the end of the answer and on an error, when info holds
    // nothing to read; Notify is called then too, so the waiting side wakes in either case.
    const bool ran = RunOperation([&](pa_context* context) {
        if (sink)
            return pa_context_get_sink_info_by_name(
                context, name.c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                    auto* r = static_cast<DeviceVolume*>(user);
                    if (!eol && info) {
                        r->found = true;
                        r->volume = info->volume;
                    }
                    Client::Get().Notify();
                },
                &result);
        return pa_context_get_source_info_by_name(
            context, name.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                auto* r = static_cast<DeviceVolume*>(user);
                if (!eol && info) {
                    r->found = true;
                    r->volume = info->volume;
                }
                Client::Get().Notify();
            },
            &result);
    });
    return ran && result.found;
}

HRESULT GetVolume(bool sink, const std::string& name, std::vector<double>& volume, const char* caller)
{
    volume.clear();
    DeviceVolume v;
    if (!ReadVolume(sink, name, v)) {
        LOG4CXX_WARN(Log(), caller << "(): " << name << " is not there");
        return kNotConnected;
    }
    // PA_VOLUME_NORM is 65536, so a raw value of 32768 becomes 0.5. An amplified device gives more
    // than 1.0, for example 98304 gives 1.5.
    for (unsigned i = 0; i < v.volume.channels; ++i)
        volume.push_back(static_cast<double>(v.volume.values[i]) / PA_VOLUME_NORM);
    return S_OK;
}

// Reads the device's volume first, because the new one must have as many channels as the device.
// An empty list is turned down before the server is asked.
HRESULT SetVolume(bool sink, const std::string& name, const std::vector<double>& volume, const char* caller)
{
    DeviceVolume v;
    if (volume.empty() || !ReadVolume(sink, name, v)) {
        LOG4CXX_WARN(Log(), caller << "(): " << name << " is not there");
        return volume.empty() ? E_INVALIDARG : kNotConnected;
    }
    pa_cvolume target = v.volume;
    for (unsigned i = 0; i < target.channels; ++i) {
        // Values are used one by one only when their count equals the channel count; otherwise the
        // first goes to all channels. {0.5, 0.8} on a device with six channels sets each to 0.5.
        const double level = volume.size() == target.channels ? volume[i] : volume.front();
        // Levels are held to 0 to 1, so nothing is amplified: 1.5 is stored as 65536, the same as
        // 1.0.
        target.values[i] = static_cast<pa_volume_t>(std::lround(std::clamp(level, 0.0, 1.0) * PA_VOLUME_NORM));
    }
    // Kept apart from ran: the request can complete and still be refused by the server, which only
    // the callback's success value tells.
    bool taken = false;
    const bool ran = RunOperation([&](pa_context* context) {
        const auto done = [](pa_context*, int success, void* user) {
            *static_cast<bool*>(user) = success != 0;
            Client::Get().Notify();
        };
        return sink ? pa_context_set_sink_volume_by_name(context, name.c_str(), &target, done, &taken)
                    : pa_context_set_source_volume_by_name(context, name.c_str(), &target, done, &taken);
    });
    if (!ran || !taken) {
        LOG4CXX_WARN(Log(), caller << "(): " << name << " does not take the volume");
        return kNotConnected;
    }
    return S_OK;
}

} // namespace

HRESULT GetSourceVolume(const std::string& source, std::vector<double>& volume)
{
    return GetVolume(false, source, volume, "GetSourceVolume");
}

HRESULT SetSourceVolume(const std::string& source, const std::vector<double>& volume)
{
    return SetVolume(false, source, volume, "SetSourceVolume");
}

HRESULT GetSinkVolume(const std::string& sink, std::vector<double>& volume)
{
    return GetVolume(true, sink, volume, "GetSinkVolume");
}

HRESULT SetSinkVolume(const std::string& sink, const std::vector<double>& volume)
{
    return SetVolume(true, sink, volume, "SetSinkVolume");
}

namespace {

// The names of the server's sources; false when it is not there.
bool ListSources(std::set<std::string>& names)
{
    names.clear();
    // True with an empty set means the server answered and has no sources. Names are copied in the
    // callback, since libpulse's info is valid only while it runs.
    return RunOperation([&](pa_context* context) {
        return pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                if (!eol && info && info->name)
                    static_cast<std::set<std::string>*>(user)->insert(info->name);
                Client::Get().Notify();
            },
            &names);
    });
}

} // namespace

bool ListSourceInfo(std::vector<SourceInfo>& sources)
{
    sources.clear();
    return RunOperation([&](pa_context* context) {
        return pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                if (!eol && info && info->name) {
                    SourceInfo s;
                    s.name = info->name;
                    s.description = info->description ? info->description : info->name;
                    const char* bus = pa_proplist_gets(info->proplist, "device.bus_path");
                    const char* serial = pa_proplist_gets(info->proplist, "device.serial");
                    // The prefix keeps the three kinds of key apart: a serial of "A1" gives
                    // "serial:A1" and cannot match a source named "A1".
                    s.stableKey = bus ? std::string("bus:") + bus : serial ? std::string("serial:") + serial : "name:" + s.name;
                    s.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
                    static_cast<std::vector<SourceInfo>*>(user)->push_back(std::move(s));
                }
                Client::Get().Notify();
            },
            &sources);
    });
}

namespace {

// These are aliases the server resolves, not names found in its lists, so Run must not look them
// up there.
bool IsSpecial(const std::string& name)
{
    return name == "@DEFAULT_SOURCE@" || name == "@DEFAULT_MONITOR@" || name == "@DEFAULT_SINK@";
}

// A set, for looking names up in Run; ListSinks fills a vector instead, which keeps the server's
// order and any duplicates.
bool ListSinkNames(std::set<std::string>& names)
{
    names.clear();
    return RunOperation([&](pa_context* context) {
        return pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                if (!eol && info && info->name)
                    static_cast<std::set<std::string>*>(user)->insert(info->name);
                Client::Get().Notify();
            },
            &names);
    });
}

} // namespace

bool ListSinks(std::vector<std::string>& sinks)
{
    sinks.clear();
    return RunOperation([&](pa_context* context) {
        return pa_context_get_sink_info_list(
            context,
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                if (!eol && info && info->name)
                    static_cast<std::vector<std::string>*>(user)->push_back(info->name);
                Client::Get().Notify();
            },
            &sinks);
    });
}

void Quit() { Client::Get().Quit(); }

SourceWatch::SourceWatch(std::vector<std::string> names, std::function<void(const std::string&, bool)> changed, Of of)
    : m_names(std::move(names)), m_of(of), m_changed(std::move(changed))
{
    // Started in the body, when all members are initialised, since Run uses them at once. The
    // names, the kind and the callback do not change afterwards and so need no lock.
    m_thread = std::thread([this] { Run(); });
}

SourceWatch::~SourceWatch()
{
    // The flag is set before the wake-up, so that a wait which ends because of it finds the stop.
    // The join lets a running callback finish first; the watch must therefore not be destroyed
    // from its own callback, as a thread cannot join itself.
    m_stop = true;
    Client::Get().Notify();
    if (m_thread.joinable())
        m_thread.join();
}

void SourceWatch::Run()
{
    // With names a and b of which only a is there, the first look reports b as missing and stays
    // silent about a. If the server then goes, a is reported gone and b is not reported again.
    std::map<std::string, bool> known;   // by name, after the first look
    std::uint64_t seen = 0;
    Client& client = Client::Get();
    while (!m_stop.load()) {
        std::set<std::string> names;
        const bool up = m_of == Of::Sinks ? ListSinkNames(names) : ListSources(names);
        for (const std::string& name : m_names) {
            // When the list could not be read, each name counts as absent, the aliases included,
            // so a lost server looks like the loss of all its devices.
            const bool present = up && (IsSpecial(name) || names.count(name) != 0);
            const auto it = known.find(name);
            const bool first = it == known.end();
            if (!first && it->second == present)
                continue;
            known[name] = present;
            // Recorded above but not reported: a caller may take its names to be present until
            // told otherwise.
            if (first && present)
                continue;
            // Checked again for each change, because listing and earlier callbacks take time in
            // which a stop or the process's end may have begun. After that nothing is logged or
            // reported.
            if (m_stop.load() || client.Quitting())
                return;
            LOG4CXX_INFO(Log(), "Run(): the PulseAudio " << (m_of == Of::Sinks ? "sink " : "source ") << name << (present ? " came" : " went"));
            m_changed(name, present);
        }
        // Woken by the subscription; a server that went is looked for again every second.
        client.WaitSourceEvent(seen, client.Connected() ? 5000 : 1000, m_stop);
    }
}

} // namespace Devices::Pulse
