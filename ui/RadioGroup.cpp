#include "ui/RadioGroup.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QRadioButton>
#include <algorithm>

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this))
{
    setAccessibleName(caption);
    for (int i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(items[i], this);
        item->setAccessibleName(items[i]);
        buttons_->addButton(item, i);
    }
    connect(buttons_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            FocusOnSelected();
    });
}

int RadioGroup::ItemIndex() const
{
    return buttons_->checkedId();
}

void RadioGroup::SetItemIndex(int index)
{
    Item(index)->setChecked(true);
}

QRadioButton* RadioGroup::Item(int index) const
{
    return static_cast<QRadioButton*>(buttons_->button(index));
}

int RadioGroup::Count() const
{
    return static_cast<int>(buttons_->buttons().size());
}

// Tab already passes over the items that are not selected; the proxy lets the group itself
// be given the focus.
void RadioGroup::FocusOnSelected()
{
    setFocusProxy(buttons_->checkedButton());
}

// The items share the space inside the frame evenly, one column.
void RadioGroup::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    const QRect inside = contentsRect();
    const int margin = fontMetrics().height() * 6 / 13;  // 6 pixels where a digit is 13 high
    const int count = std::max(1, Count());
    const int itemHeight = inside.height() / count;
    const int top = inside.top() + (inside.height() % count) / 2;
    for (int i = 0; i < Count(); ++i)
        Item(i)->setGeometry(inside.left() + margin, top + i * itemHeight, inside.width() - margin, itemHeight);
}
