/*
 * Gives tests one namespace for driving the device model. Most functions pass straight on to
 * Devices or its Detail part; the rest add what a test needs, such as journal entries as text
 * lines or a test failure that names what hung. Time is driven in two steps: UseManualClock
 * switches to manual ticks, and Advance then moves the clock.
 */
#include "platform/devices/testing/devices_test_api.h"

#include "platform/devices/listing.h"
#include "platform/devices/pace.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace Devices::Test {

std::string UseMachine(const std::string& xml) { return Detail::UseMachine(xml); }
// The Devices:: prefix matters: the bare name would find this function itself and recurse without
// end.
HRESULT Plug(const std::string& id) { return Devices::Plug(id); }
HRESULT Unplug(const std::string& id) { return Devices::Unplug(id); }
HRESULT SetBusy(const std::string& id, bool busy) { return Devices::SetBusy(id, busy); }
HRESULT FailOpen(const std::string& id, HRESULT failure) { return Devices::FailOpen(id, failure); }
std::string IdentityListing() { return Devices::IdentityListing(); }

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> Journal()
{
    std::vector<std::string> out;
    for (const Change& c : Devices::Journal()) {
        std::string line = std::to_string(c.generation) + " " + ChangeOpName(c.op) + " " + c.id;
        if (c.op == ChangeOp::Fail) {
            char code[16];
            // The cast prints a negative HRESULT as eight hex digits; with the space, 0x and the
            // ending zero that is 12 bytes of the 16.
            std::snprintf(code, sizeof code, " 0x%08x", static_cast<unsigned>(c.code));
            line += code;
        }
        out.push_back(line);
    }
    return out;
}

void SetSignal(const std::string& name, const Signal& signal) { Detail::SetSignal(name, signal); }
void SetPicture(const std::string& name, const Picture& picture) { Detail::SetPicture(name, picture); }
void EndStream(const std::string& name) { Detail::EndStream(name); }
void FailNextRead(const std::string& name, HRESULT status, bool fatal) { Detail::FailNextRead(name, status, fatal); }
Detail::StreamCounts StreamCounts(const std::string& name) { return Detail::Counts(name); }

void UseManualClock() { Win32::SetManualTicks(true); }

void Advance(std::chrono::nanoseconds d)
{
    std::string hung;
    // Nanoseconds become 100-ns units, so 250 ns moves the clock by 2. ADD_FAILURE marks the test
    // failed and lets it run on.
    if (!Detail::AdvanceAndSettle(d.count() / 100, 10000, &hung))
        ADD_FAILURE() << "Advance(): " << hung << " did not do what was due within 10 s";
}

bool ReadStamp(const std::uint8_t* data, std::size_t size, const StreamFormat& format, std::uint32_t* value)
{
    return Devices::ReadStamp(data, size, format, value);
}

} // namespace Devices::Test
