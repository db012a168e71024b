#pragma once
// Tests on real sound: a private PulseAudio daemon per fixture, with its own
// runtime folder and socket, no configuration of the machine's, a null sink
// "vorlane_sink" and a 440 Hz sine source "vorlane_sine" (48 kHz). The
// constructor points this process at it (PULSE_SERVER); the destructor
// stops it, and the process stays pointed at the server that went.

#include <string>
#include <sys/types.h>
#include <vector>

namespace Vorlane::Testing {

class PulseDaemon {
public:
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // false (with Error() saying why) when none could start or it never answered.
    bool Running() const { return m_pid > 0 && !m_server.empty(); }
    const std::string& Error() const { return m_error; }
    const std::string& Server() const { return m_server; }   // "unix:<folder>/native"

    // Stops the daemon now (as the destructor does), as a server that goes away.
    void Stop();

    // Runs a client tool ("pactl", "paplay", ...) against the daemon; its
    // exit code (-1 killed or after timeoutMs) and its stdout in *output.
    int Run(const std::vector<std::string>& arguments, std::string* output = nullptr, int timeoutMs = 10000) const;

    // Makes the null sink play in real time until Stop: a null sink with no
    // stream asking for a short latency renders two seconds ahead, and a
    // stream that comes then waits for the end of that block. A recording of
    // its monitor at 10 ms is kept running, and its first sound awaited.
    // Tests of real-time playback call it first; false when the sink does not
    // play within timeoutMs.
    bool KeepSinkPlaying(int timeoutMs = 10000);

    static constexpr const char* kSink = "vorlane_sink";
    static constexpr const char* kSine = "vorlane_sine";
    static constexpr int kSineHz = 440;

private:
    pid_t m_pid = -1;
    pid_t m_keeper = -1;   // the monitor's recording KeepSinkPlaying keeps
    std::string m_folder;
    std::string m_server;
    std::string m_error;
};

} // namespace Vorlane::Testing
