#pragma once

#include <QFont>
#include <QRect>

// The windows are laid out in pixels for a window font whose digits are 13 pixels high (as at
// 96 dpi); with another digit height every place and size grows in proportion.
inline constexpr int DesignDigitHeight = 13;
int ScaledToDigitHeight(int designed, int digitHeight);
QRect ScaledToDigitHeight(const QRect& designed, int digitHeight);

// The height of a digit in `font`, the measure the layout scales by.
int DigitHeight(const QFont& font);

// The window font of both windows: 8-point "MS Sans Serif", or the closest font installed.
QFont WindowFont();
