#include "ui/uOrvandel.h"

#include "app/Application.h"
#include "app/FailureFrame.h"
#include "app/ModeSelection.h"
#include "ui/uMakeScript.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TStartForm::TStartForm(const ZipCtlFactory& createZip, const std::string& scriptPath, QWidget* parent)
    : QWidget(parent), Zip1(createZip())
{
    CreateParts();
    Guarded([&] { FormCreate(scriptPath); });
}

TStartForm::~TStartForm() = default;

void TStartForm::CreateParts()
{
    setWindowTitle("Orvandel");
    auto* layout = new QVBoxLayout(this);
    Label7 = new QLabel(NoScriptNotice, this);
    Label7->setWordWrap(true);
    Label6 = new QLabel(SyntaxLine, this);
    CbMakeScriptFile = new QPushButton("Make Scriptfile", this);
    CbClose = new QPushButton("Close", this);
    for (QWidget* part : {static_cast<QWidget*>(Label7), static_cast<QWidget*>(Label6),
                          static_cast<QWidget*>(CbMakeScriptFile), static_cast<QWidget*>(CbClose)})
        layout->addWidget(part);
    connect(CbMakeScriptFile, &QPushButton::clicked, this, [this] { Guarded([this] { CbMakeScriptFileClick(); }); });
    connect(CbClose, &QPushButton::clicked, this, [this] { Guarded([this] { CbCloseClick(); }); });
}

void TStartForm::FormCreate(const std::string& scriptPath)
{
    SelectMode(scriptPath, *Zip1);
}

void TStartForm::CbMakeScriptFileClick()
{
    hide();
    if (editor_)
        editor_->show();
}

void TStartForm::CbCloseClick()
{
    EndProgram();
}
