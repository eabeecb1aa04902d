#pragma once

#include <QLineEdit>

class QToolButton;

// A whole-number field with two arrow buttons. Unlike Qt's spin box it keeps any text the user
// types or pastes (a lone "-", a value beyond the range) and reads it by the program's number rule;
// a text that is no number reads as the lowest value. Enter and Esc stay inside the field.
class SpinEdit : public QLineEdit {
public:
    SpinEdit(int minValue, int maxValue, QWidget* parent = nullptr);

    int Value() const;  // the text by the number rule; MinValue() when it is no number
    void SetValue(int value);  // pulled into the range
    void StepBy(int steps);  // from Value(), within the range

    int MinValue() const { return minValue_; }
    int MaxValue() const { return maxValue_; }
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool AcceptsTyped(const QString& text) const;
    QToolButton* CreateArrow(Qt::ArrowType arrow, int step);

    int minValue_;
    int maxValue_;
    QToolButton* up_;
    QToolButton* down_;
};
