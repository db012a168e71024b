#pragma once
// Where the plug-in's dialogs open: the screen position of the last one the
// user moved, for the life of the module.


struct DialogPosition {
    int x = -1;
    int y = -1;
    bool IsSet() const { return !(x == -1 && y == -1); }
};

// (-1, -1) until a dialog moves.
extern DialogPosition LastDialogPosition;
