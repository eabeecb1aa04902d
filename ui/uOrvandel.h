#pragma once

#include "run/ZipCtl.h"

#include <QWidget>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class TMakeScriptForm;

// The start window: the notice, the syntax line and the help text, the way to the script editor,
// and the owner of the Zip control `Zip1`. Its creation runs the mode selection.
class TStartForm : public QWidget {
    Q_OBJECT
public:
    TStartForm(const ZipCtlFactory& createZip, const std::string& scriptPath, QWidget* parent = nullptr);
    ~TStartForm() override;

    // The editor that "Make Scriptfile" opens.
    void SetEditor(TMakeScriptForm* editor) { editor_ = editor; }

    std::unique_ptr<ZipCtlLib::IZipCtl> Zip1;
    QLabel* Label7 = nullptr;
    QLabel* Label6 = nullptr;
    QPushButton* CbMakeScriptFile = nullptr;
    QPushButton* CbClose = nullptr;

public slots:
    void CbMakeScriptFileClick();
    void CbCloseClick();

private:
    void CreateParts();
    void FormCreate(const std::string& scriptPath);

    TMakeScriptForm* editor_ = nullptr;
};
