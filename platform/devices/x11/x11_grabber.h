#pragma once
// Reading the X screen: the process's own connection to $DISPLAY (opened on
// the first grab, used under one lock), the root window's pixels through a
// MIT-SHM segment, or XGetImage when shared memory is missing, refused or a
// test asks. Only 24-bit TrueColor at 32 bits a pixel is read. A server that
// goes away fails the grab (black, one ERROR); a later grab connects again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Devices::X11 {

struct RootSize {
    int width = 0;
    int height = 0;
};

// Whether this process shows the X screen on its monitors: VORLANE_SCREEN=x11 and DISPLAY set.
bool ScreenIsX11();

// Copies the root window's pixels at (x, y, width, height) into out (BGRA,
// top row first, stride bytes a row, alpha 255). What lies outside the root
// is black. false (all black) when no display, another visual, a refused
// reply or a lost server; each episode logs one ERROR. Screen pixels are
// never logged.
bool Grab(int x, int y, int width, int height, std::uint8_t* out, int stride);

// A grab target of its own: the server writes the pixels straight into its
// shared segment (kept while the size stays), else they are copied in. Each
// pixel is B, G, R and a fourth byte that is X's padding, not alpha. The
// pixels stay valid until the frame's next Grab or its end.
class Frame {
public:
    Frame();
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // As Grab above, into the frame: black where the root is not, all black and false on failure.
    bool Grab(int x, int y, int width, int height);
    const std::uint8_t* Pixels() const { return m_pixels; }
    int Stride() const { return m_stride; }

    struct Segment;

private:
    std::unique_ptr<Segment> m_segment;
    std::vector<std::uint8_t> m_copy;
    const std::uint8_t* m_pixels = nullptr;
    int m_stride = 0;
};

// The root window's size; false without a display.
bool GetRootSize(RootSize* size);

// Test switches: grabs use XGetImage only (shared memory is left alone).
void ForceGetImage(bool force);
// Whether the last grab went through a shared segment.
bool LastGrabUsedSharedMemory();
// Ends the connection (the segment detached); the next grab connects again.
void Disconnect();

} // namespace Devices::X11
