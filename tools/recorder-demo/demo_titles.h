#pragma once
// What the recorder's frame title says, as the demo driver reads it: the
// page, the signed-in user or its absence, and the elapsed time while it
// records. A title that fits none of these is Unknown, never guessed at.

#include <string>

namespace RecorderDemo {

enum class TitleKind {
    Unknown,
    Opening,   // "Vorlane Ovanta Recorder": the frame before its first title
    Start,     // "Vorlane Ovanta Recorder[ (Self-Hosted)] — <user or Not Logged In>"
    Review,    // "Vorlane Ovanta Recorder Review[ (Self-Hosted)] — <user or Not Logged In>"
    Recording, // "[hh:mm:ss] Recording..."
    Paused,    // "[hh:mm:ss] Paused"
    Stopped,   // "Stopped"
};

struct FrameTitle {
    TitleKind kind = TitleKind::Unknown;
    bool selfHosted = false;  // the recorder does not know of browser sign-in
    std::wstring user;        // empty when not signed in
    int elapsedSeconds = -1;  // Recording and Paused
    std::wstring elapsedText; // "hh:mm:ss"
};

FrameTitle ReadFrameTitle(const std::wstring& title);

} // namespace RecorderDemo
