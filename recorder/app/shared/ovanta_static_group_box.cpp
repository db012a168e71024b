/*
 * Styles the inherited group box once, at construction; the shadow's equal start and end colours
 * make it a flat tone instead of a gradient.
 */
#include "recorder/app/shared/ovanta_static_group_box.h"

OvantaStaticGroupBox::OvantaStaticGroupBox()
{
    area.SetSingleGradientTitle(false);
    area.SetTitleGradientStart(0xFFFFFFFF);
    area.SetTitleGradientEnd(0xFFE4E4E4);
    area.SetLowerTitleGradientStart(0xFFDADADA);
    area.SetLowerTitleGradientEnd(0xFFBEBEBE);
    area.SetShadowGradientStart(0xFFE8E8E8);
    area.SetShadowGradientEnd(0xFFE8E8E8);
    area.SetBorderColor(0xFF8B8B8B);
    area.SetBodyColor(0xE8E8E8);
    area.SetCornerRadius(5);
}
