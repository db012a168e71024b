#pragma once
// Rotate-flip types (0-7, the numbering of GDI+ RotateFlipType) against an
// angle in degrees with horizontal and vertical flips, both ways.

namespace RotateFlip {

// A type outside 0..7 gives angle 0 without flips.
void ToAngleAndFlips(int type, int* angle, bool* flipHorizontal, bool* flipVertical);
// An angle other than 0, 90, 180 or 270 gives 0.
int FromAngleAndFlips(int angle, bool flipHorizontal, bool flipVertical);

} // namespace RotateFlip
