#include "ui/WindowLook.h"

#include <QFontMetrics>
#include <QStringList>
#include <cmath>

namespace {

// The windows ask for the fonts they were laid out with; where those are missing, fonts of the
// same widths are preferred to the desktop's default, so that the texts fit their parts.
void PreferSameWidthFonts()
{
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arimo", "Arial", "Helvetica"});
    QFont::insertSubstitutions("Times New Roman", {"Liberation Serif", "Tinos", "Times"});
}

}  // namespace

QFont WindowFont()
{
    [[maybe_unused]] static const bool preferred = (PreferSameWidthFonts(), true);
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    return font;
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
