/*
 * Converts between rotate-flip types and an angle with two flips by table lookup, without state.
 * One orientation can be written in several ways, so the reverse table folds equal ones together:
 * 180 degrees with both flips gives 0, the same as no turn at all.
 */
#include "media/capture/rotate_flip.h"

namespace RotateFlip {

namespace {

struct AngleAndFlips {
    int angle;
    bool horizontal;
    bool vertical;
};

constexpr AngleAndFlips kByType[8] = {
    {0, false, false},  {90, false, false}, {180, false, false}, {270, false, false},
    {0, true, false},   {90, true, false},  {0, false, true},    {90, false, true},
};

// Rows 0, 90, 180, 270 degrees; columns no flip, horizontal, vertical, both.
constexpr int kByAngle[4][4] = {
    {0, 4, 6, 2},
    {1, 5, 7, 3},
    {2, 6, 4, 0},
    {3, 7, 5, 1},
};

} // namespace

void ToAngleAndFlips(int type, int* angle, bool* flipHorizontal, bool* flipVertical)
{
    const AngleAndFlips value = type >= 0 && type < 8 ? kByType[type] : AngleAndFlips{0, false, false};
    // Null outputs are skipped, so a caller may ask for just the parts it needs.
    if (angle)
        *angle = value.angle;
    if (flipHorizontal)
        *flipHorizontal = value.horizontal;
    if (flipVertical)
        *flipVertical = value.vertical;
}

int FromAngleAndFlips(int angle, bool flipHorizontal, bool flipVertical)
{
    int row;
    switch (angle) {
    case 0: row = 0; break;
    case 90: row = 1; break;
    case 180: row = 2; break;
    case 270: row = 3; break;
    default: return 0;
    }
    // The flips form a column from 0 to 3: 90 degrees with a vertical flip reads row 1, column 2,
    // type 7.
    return kByAngle[row][(flipHorizontal ? 1 : 0) + (flipVertical ? 2 : 0)];
}

} // namespace RotateFlip
