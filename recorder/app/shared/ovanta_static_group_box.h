#pragma once
// The titled group box of the recorder's pages: a two-tone grey title with
// the toolbar's gradient over a light body.

#include "foundation/controls/group_box.h"

class OvantaStaticGroupBox : public QVXStaticGroupBox {
public:
    OvantaStaticGroupBox();
};
