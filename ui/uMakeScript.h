#pragma once

#include <QWidget>

// The script editor: builds a script file from a form, with a live preview of its eight lines.
class TMakeScriptForm : public QWidget {
    Q_OBJECT
public:
    explicit TMakeScriptForm(QWidget* parent = nullptr);
};
