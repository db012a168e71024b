#pragma once
// Driving the device model from tests.

#include "platform/devices/devices.h"
#include "platform/devices/frame_formats.h"
#include "platform/devices/producer.h"

#include <chrono>

#include <string>
#include <vector>

namespace Devices::Test {

// Uses this devices.xml (also written to <root>/devices.xml for child
// processes); before the model's first use. Empty, or why it was refused
// (the built-in machine is used then).
std::string UseMachine(const std::string& xml);

// Each returns once every window of this process was sent its notices.
HRESULT Plug(const std::string& id);
HRESULT Unplug(const std::string& id);
HRESULT SetBusy(const std::string& id, bool busy);
HRESULT FailOpen(const std::string& id, HRESULT failure);

std::string IdentityListing();
// A whole file's bytes (empty when it cannot be read), for fixtures and golden files.
std::string ReadFileText(const std::string& path);
// "3 unplug cam", oldest first.
std::vector<std::string> Journal();

// --- sources ---------------------------------------------------------------
// By "id" or "id:mi": what a source plays or shows from now on.
void SetSignal(const std::string& name, const Signal& signal);
void SetPicture(const std::string& name, const Picture& picture);
// The stream's next due frame becomes its end, or a failed read (fatal ends
// it); queued in order.
void EndStream(const std::string& name);
void FailNextRead(const std::string& name, HRESULT status, bool fatal);
// Frames delivered and dropped per stream ("id:mi").
Detail::StreamCounts StreamCounts(const std::string& name);

// The media clock stands still until Advance moves it.
void UseManualClock();
// Moves the media clock by d, then waits until every producer and every
// other paced thread has done what is due; fails the test naming a hung one
// after 10 s.
void Advance(std::chrono::nanoseconds d);
// The stamp of a frame; false when it has none that can be read.
bool ReadStamp(const std::uint8_t* data, std::size_t size, const StreamFormat& format, std::uint32_t* value);

} // namespace Devices::Test
