#pragma once

#include "control/ZipCtl.h"
#include "ui/WindowLook.h"

#include <QRect>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TFindForm;
class TMakeScriptForm;

// The start window: the notice, the syntax line and the help text, the way to the script editor,
// and the owner of the Zip control `Zip1`. Its creation runs the mode selection.
// The names are the form designer's: the u of uOrvandel marks a window's unit, the T of TStartForm
// a class, and parts named by their kind and a number (Label1, Memo1, Zip1) were never renamed.
class TStartForm : public QWidget {
    Q_OBJECT
public:
    // `verbose`: a batch run reports what it stored on standard output.
    TStartForm(const ZipCtlFactory& createZip, const std::string& scriptPath, bool verbose = false, QWidget* parent = nullptr);
    ~TStartForm() override;

    // Whether the batch job run at the window's creation failed: the program then ends with exit code
    // 1 once the windows close, whoever pressed OK in the error box.
    bool BatchJobFailed() const { return batchJobFailed_; }

    // The editor that "Make Scriptfile" opens.
    void SetEditor(TMakeScriptForm* editor) { editor_ = editor; }

    // The height of a digit in the window font; the window and its parts grow with it.
    int DigitHeight() const { return digitHeight_; }

    // The help text, line by line.
    static QStringList HelpText();

    std::unique_ptr<TZipCtl> Zip1;  // drives archives; nothing of it is drawn
    QLabel* Image1 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label6 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label8 = nullptr;
    QPushButton* CbMakeScriptFile = nullptr;
    QPushButton* CbClose = nullptr;
    QPushButton* CbFind = nullptr;  // added later, in room the design left free

    // The find window "Find Journal..." opens; none before.
    TFindForm* Finder() const { return finder_.get(); }

public slots:
    void CbMakeScriptFileClick();
    void CbCloseClick();
    void CbFindClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool batchJobFailed_ = false;
    void CreateParts();
    void NameParts();
    void NameInputs();
    void SetUpWindow();
    void PlaceParts();
    void SetUpFonts();
    void FormCreate(const std::string& scriptPath, bool verbose);

    int Scaled(int designed) const { return ScaledToDigitHeight(designed, digitHeight_); }
    QRect Scaled(const QRect& designed) const { return ScaledToDigitHeight(designed, digitHeight_); }

    TMakeScriptForm* editor_ = nullptr;
    std::unique_ptr<TFindForm> finder_;
    int digitHeight_ = DesignDigitHeight;
};
