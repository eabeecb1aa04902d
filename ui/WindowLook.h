#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

class QLabel;
class QWidget;

// The windows are laid out in pixels for a window font whose digits are 13 pixels high (as at
// 96 dpi); with another digit height every place and size grows in proportion.
inline constexpr int DesignDigitHeight = 13;
int ScaledToDigitHeight(int designed, int digitHeight);
QRect ScaledToDigitHeight(const QRect& designed, int digitHeight);

// The height of a digit in `font`, the measure the layout scales by.
int DigitHeight(const QFont& font);

// The window font of both windows: 8-point "MS Sans Serif", or the closest font installed.
QFont WindowFont();
// A font of the serif face the windows ask for, "Times New Roman" or the closest one installed.
QFont SerifFont();

// `font` as it is when `text` fits `room` (wrapped at the room's width when `wrapped`); otherwise
// the same face narrowed and then smaller, measured step by step until the text fits.
QFont FontToFit(const QFont& font, const QString& text, const QSize& room, bool wrapped);
// Gives `label` the font in which its text fits the label's own size.
void FitText(QLabel& label);

// The window's outer size and opening place at 96 dpi, as designed for a frame of 4-pixel borders
// and a 19-pixel caption. Both windows get the inside that frame leaves, so that the parts are
// where they were placed whatever frame the desktop draws around them, and open at their place,
// or moved the least that puts them wholly on the screen's free area. The desktop is told a base
// size of nothing, so that it sizes them right when Qt scales them.
void SetOuterFrame(QWidget& window, const QRect& designedOuter, int digitHeight);
QSize InsideOfDesignedFrame(const QSize& outer, int digitHeight);

// Where a window of frame `outer` opens: at its own place when it lies within `available`,
// otherwise moved the least that puts it there (to the top left when it is larger).
QPoint PlaceOnScreen(const QRect& outer, const QRect& available);
