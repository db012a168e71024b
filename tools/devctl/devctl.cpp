// devctl list | host | plug ID | unplug ID | busy ID on|off | fail ID HRESULT|off
// Exit codes: 0 done, 2 usage or unknown id, 1 no run state to change.

#include "platform/devices/devices.h"
#include "platform/devices/host.h"
#include "platform/devices/listing.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int Usage()
{
    std::cerr << "usage: devctl list | host | plug ID | unplug ID | busy ID on|off | fail ID HRESULT|off\n";
    return 2;
}

// Takes "0x" with one to eight hex digits and accepts only failure codes, which are negative as an
// HRESULT: 0x80070005 passes, 0x1 does not. When the digits are well formed, code is overwritten
// even if the result is false.
bool ParseHresult(const std::string& text, HRESULT& code)
{
    if (text.size() < 3 || text.size() > 10 || text.compare(0, 2, "0x") != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return false;
    code = static_cast<HRESULT>(std::strtoul(text.c_str() + 2, nullptr, 16));
    return code < 0;
}

// Turns the outcome of a change into an exit code. E_INVALIDARG is itself a failure code, so it
// must be tested before FAILED or it would be reported as a write error.
int Result(HRESULT hr, const std::string& id)
{
    if (hr == E_INVALIDARG) {
        std::cerr << "devctl: unknown device '" << id << "'\n";
        return 2;
    }
    if (FAILED(hr)) {
        std::cerr << "devctl: the run state cannot be written\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    if (command == "list" && argc == 2) {
        // A refused devices.xml is only a warning here; the listing is still printed and the exit
        // code stays 0.
        if (!Devices::MachineError().empty())
            std::cerr << "devctl: devices.xml refused: " << Devices::MachineError() << "\n";
        std::cout << Devices::IdentityListing();
        return 0;
    }
    if (command == "host" && argc == 2) {
        // The machine that is really there, as a devices.xml.
        std::string xml, why;
        if (!Devices::HostMachineXml(xml, why)) {
            std::cerr << "devctl: " << why << "\n";
            return 1;
        }
        std::cout << xml;
        return 0;
    }
    if (argc < 3)
        return Usage();
    const std::string id = argv[2];
    // The id is checked before the command word, so with an unknown id even a misspelt command
    // reports the device.
    if (!Devices::CurrentMachine().Find(id)) {
        std::cerr << "devctl: unknown device '" << id << "'\n";
        return 2;
    }
    if ((command == "plug" || command == "unplug") && argc == 3)
        return Result(command == "plug" ? Devices::Plug(id) : Devices::Unplug(id), id);
    if (command == "busy" && argc == 4) {
        const std::string value = argv[3];
        // Anything but the two exact words is refused, so that a typing error is not taken for
        // "off".
        if (value != "on" && value != "off")
            return Usage();
        return Result(Devices::SetBusy(id, value == "on"), id);
    }
    if (command == "fail" && argc == 4) {
        const std::string value = argv[3];
        // "off" skips the parser and passes S_OK on. ParseHresult refuses 0x0, so no typed code
        // can be mistaken for it.
        HRESULT code = S_OK;
        if (value != "off" && !ParseHresult(value, code))
            return Usage();
        return Result(Devices::FailOpen(id, code), id);
    }
    return Usage();
}
