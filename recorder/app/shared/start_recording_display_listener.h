#pragma once
// Told by the start countdown on the user-interface thread.

class IStartRecordingDisplayListener {
public:
    // The countdown window is up.
    virtual void OnStartRecordingDisplayReady() = 0;
    // The countdown reached zero.
    virtual void OnStartRecordingCountdownElapsed() = 0;

protected:
    ~IStartRecordingDisplayListener() = default;
};
