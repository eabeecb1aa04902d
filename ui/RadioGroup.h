#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

// A captioned box of radio buttons, one of them selected. The group takes the focus on its
// selected item: only that item is reached by Tab, and the arrow keys move the selection.
// A screen reader names the group by its caption and each item by its text.
class RadioGroup : public QGroupBox {
public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;
    int Count() const;
    // Emits idToggled(index, checked) when the selection changes.
    QButtonGroup* Buttons() const { return buttons_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FocusOnSelected();

    QButtonGroup* buttons_;
};
