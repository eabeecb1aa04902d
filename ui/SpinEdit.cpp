#include "ui/SpinEdit.h"

#include "script/NumberRule.h"
#include "ui/Dialogs.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

namespace {

// An arrow held down steps again after this delay, then at this interval.
constexpr int RepeatDelayMs = 400;
constexpr int RepeatIntervalMs = 100;

// The field's editing and clipboard shortcuts (Ctrl+V, Ctrl+Z, Ctrl+Left, ...) are no typing;
// what they paste passes unfiltered.
bool IsEditingShortcut(const QKeyEvent& event)
{
    static constexpr QKeySequence::StandardKey Editing[] = {
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::Cut,
        QKeySequence::Copy,
        QKeySequence::Paste,
        QKeySequence::SelectAll,
        QKeySequence::Deselect,
        QKeySequence::Delete,
        QKeySequence::Backspace,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteEndOfLine,
        QKeySequence::DeleteCompleteLine,
        QKeySequence::MoveToNextChar,
        QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextWord,
        QKeySequence::MoveToPreviousWord,
        QKeySequence::MoveToStartOfLine,
        QKeySequence::MoveToEndOfLine,
        QKeySequence::SelectNextChar,
        QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine,
    };
    return std::ranges::any_of(Editing, [&](QKeySequence::StandardKey key) { return event.matches(key); });
}

}  // namespace

SpinEdit::SpinEdit(int minValue, int maxValue, QWidget* parent)
    : QLineEdit(parent), minValue_(minValue), maxValue_(maxValue), up_(CreateArrow(Qt::UpArrow, +1)),
      down_(CreateArrow(Qt::DownArrow, -1))
{
}

QToolButton* SpinEdit::CreateArrow(Qt::ArrowType arrow, int step)
{
    auto* button = new QToolButton(this);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(RepeatDelayMs);
    button->setAutoRepeatInterval(RepeatIntervalMs);
    // A press on an arrow brings the focus to the field, as a click into it would.
    connect(button, &QToolButton::pressed, this, [this] { setFocus(Qt::MouseFocusReason); });
    connect(button, &QToolButton::clicked, this, [this, step] { StepBy(step); });
    return button;
}

int SpinEdit::Value() const
{
    return ParseWholeNumber(text().toStdString()).value_or(minValue_);
}

void SpinEdit::SetValue(int value)
{
    setText(QString::number(std::clamp(value, minValue_, maxValue_)));
}

void SpinEdit::StepBy(int steps)
{
    SetValue(static_cast<int>(std::clamp<long long>(static_cast<long long>(Value()) + steps, minValue_, maxValue_)));
}

// Digits, signs and the decimal separator; everything printable besides is refused.
bool SpinEdit::AcceptsTyped(const QString& text) const
{
    const QString separator = QLocale().decimalPoint();
    return std::ranges::all_of(
        text, [&](QChar c) { return !c.isPrint() || c.isDigit() || c == u'+' || c == u'-' || separator.contains(c); });
}

void SpinEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        StepBy(event->key() == Qt::Key_Up ? 1 : -1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Dialogs().Beep();  // kept from the window's default button
        break;
    case Qt::Key_Escape:
        break;  // kept from the window's cancel button
    default:
        // Any other key is typing, with Alt or Ctrl held or not: what it would insert is filtered.
        if (IsEditingShortcut(*event) || AcceptsTyped(event->text()))
            return QLineEdit::keyPressEvent(event);
        Dialogs().Beep();
        break;
    }
    event->accept();
}

// Leaving the field pulls a number beyond the range to the nearer bound; a text that is no number
// stays as typed. Switching to another window or opening a menu is no leaving.
void SpinEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    if (const auto number = ParseWholeNumber(text().toStdString()); number && (*number < minValue_ || *number > maxValue_))
        SetValue(*number);
}

void SpinEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int width = std::max(12, height() / 2 + 2);
    const int half = (height() - 2 * frame) / 2;
    up_->setGeometry(this->width() - frame - width, frame, width, half);
    down_->setGeometry(this->width() - frame - width, frame + half, width, height() - 2 * frame - half);
    setTextMargins(0, 0, width, 0);
}
