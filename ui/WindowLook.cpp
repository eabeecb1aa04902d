#include "ui/WindowLook.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {

// The frame the parts were placed in: 4-pixel borders and a 19-pixel caption.
constexpr int FrameBorder = 4;
constexpr int CaptionHeight = 19;

// The windows ask for the fonts they were laid out with; where those are missing, fonts of the
// same widths are preferred to the desktop's default, then the common DejaVu faces.
void PreferSameWidthFonts()
{
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arimo", "Arial", "Helvetica", "DejaVu Sans"});
    QFont::insertSubstitutions("Times New Roman", {"Liberation Serif", "Tinos", "Times", "DejaVu Serif"});
}

QFont Requested(const char* family, QFont::StyleHint hint)
{
    [[maybe_unused]] static const bool preferred = (PreferSameWidthFonts(), true);
    QFont font(family);
    font.setStyleHint(hint);
    return font;
}

bool Fits(const QFont& font, const QString& text, const QSize& room, bool wrapped)
{
    const QFontMetrics metrics(font);
    const QSize needed = wrapped ? metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, text).size()
                                 : metrics.size(Qt::TextSingleLine, text);
    return needed.width() <= room.width() && needed.height() <= room.height();
}

int PixelSize(const QFont& font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// Qt leaves a window's base size unset, -1 x -1, and scaled (QT_SCALE_FACTOR=2) it tells the desktop
// a base size of -2 x -2 with a resize step of 2: fluxbox then blows the window up to 65534 pixels
// square. A base size of nothing sizes the window in whole steps from zero, as every desktop reads it.
void GiveTheDesktopASaneBaseSize(QWidget& window)
{
    window.winId();  // creates the window's handle
    window.windowHandle()->setBaseSize(QSize(0, 0));
}

}  // namespace

QFont WindowFont()
{
    QFont font = Requested("MS Sans Serif", QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

QFont SerifFont()
{
    return Requested("Times New Roman", QFont::Serif);
}

QFont FontToFit(const QFont& font, const QString& text, const QSize& room, bool wrapped)
{
    // A narrower face keeps the text as tall as designed; only then does it get smaller, down to
    // two thirds of its size, where it stays readable.
    constexpr int Stretches[] = {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed};
    if (Fits(font, text, room, wrapped))
        return font;
    const int designed = PixelSize(font);
    QFont candidate = font;
    for (int pixels = designed; pixels >= designed * 2 / 3; --pixels) {
        candidate.setPixelSize(pixels);
        for (int stretch : Stretches) {
            candidate.setStretch(stretch);
            if (Fits(candidate, text, room, wrapped))
                return candidate;
        }
    }
    return candidate;
}

void FitText(QLabel& label)
{
    label.setFont(FontToFit(label.font(), label.text(), label.size(), label.wordWrap()));
}

int ScaledToDigitHeight(int designed, int digitHeight)
{
    return static_cast<int>(std::lround(static_cast<double>(designed) * digitHeight / DesignDigitHeight));
}

QRect ScaledToDigitHeight(const QRect& designed, int digitHeight)
{
    return {ScaledToDigitHeight(designed.left(), digitHeight), ScaledToDigitHeight(designed.top(), digitHeight),
            ScaledToDigitHeight(designed.width(), digitHeight), ScaledToDigitHeight(designed.height(), digitHeight)};
}

int DigitHeight(const QFont& font)
{
    return QFontMetrics(font).size(Qt::TextSingleLine, "0").height();
}

QSize InsideOfDesignedFrame(const QSize& outer, int digitHeight)
{
    return outer - QSize(ScaledToDigitHeight(2 * FrameBorder, digitHeight),
                         ScaledToDigitHeight(2 * FrameBorder + CaptionHeight, digitHeight));
}

QPoint PlaceOnScreen(const QRect& outer, const QRect& available)
{
    const auto along = [](int place, int size, int start, int room) {
        return size >= room ? start : std::clamp(place, start, start + room - size);
    };
    return {along(outer.x(), outer.width(), available.x(), available.width()),
            along(outer.y(), outer.height(), available.y(), available.height())};
}

void SetOuterFrame(QWidget& window, const QRect& designedOuter, int digitHeight)
{
    const QRect outer = ScaledToDigitHeight(designedOuter, digitHeight);
    window.resize(InsideOfDesignedFrame(outer.size(), digitHeight));
    GiveTheDesktopASaneBaseSize(window);
    const QScreen* screen = QGuiApplication::screenAt(outer.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    window.move(screen ? PlaceOnScreen(outer, screen->availableGeometry()) : outer.topLeft());
}
