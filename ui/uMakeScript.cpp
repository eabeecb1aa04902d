#include "ui/uMakeScript.h"

TMakeScriptForm::TMakeScriptForm(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Make Script");
}
