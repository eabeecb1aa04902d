#pragma once

#include "ui/Dialogs.h"
#include "ui/WindowLook.h"

#include <QWidget>
#include <array>
#include <optional>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class RadioGroup;
class SpinEdit;

// The script editor: builds a script file from a form, with a live preview of its eight lines.
// Every field changes exactly one preview line; saving writes the preview, never the fields.
// As in uOrvandel.h, u marks the window's unit and T a class; Label1 to Label8, TrackBar1 and the
// like keep the form designer's kind-and-number names, the other parts a prefix for their kind.
class TMakeScriptForm : public QWidget {
    Q_OBJECT
public:
    explicit TMakeScriptForm(QWidget* parent = nullptr);

    // The eight preview texts, in script line order.
    std::array<std::string, 8> PreviewLines() const;
    std::array<QLabel*, 10> DigitLabels() const { return {L0, L1, L2, L3, L4, L5, L6, L7, L8, L9}; }

    QLabel* Label8 = nullptr;
    QLineEdit* EdSource = nullptr;
    QPushButton* CbBrowseSource = nullptr;
    QLabel* Label1 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel *L0 = nullptr, *L1 = nullptr, *L2 = nullptr, *L3 = nullptr, *L4 = nullptr;
    QLabel *L5 = nullptr, *L6 = nullptr, *L7 = nullptr, *L8 = nullptr, *L9 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* EdDestName = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* EdDestPath = nullptr;
    QPushButton* CbBrowseDest = nullptr;
    RadioGroup* RgPosition = nullptr;
    RadioGroup* RgPeriod = nullptr;
    QLabel* Label4 = nullptr;
    SpinEdit* Days = nullptr;
    QCheckBox* cbDelete = nullptr;
    QLabel* Label5 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* LbResultSource = nullptr;
    QLabel* LbResultCompRate = nullptr;
    QLabel* LbResultDestName = nullptr;
    QLabel* LbResultDestPath = nullptr;
    QLabel* LbResultPosition = nullptr;
    QLabel* LbResultPeriod = nullptr;
    QLabel* LbResultDays = nullptr;
    QLabel* lbDelete = nullptr;
    QPushButton* CbSaveExit = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // The Save dialogs; each offers the path last accepted in it, and opens in its initial folder,
    // or in the home folder where that one cannot take a new file.
    SaveDialogOptions SdScriptFile;
    SaveDialogOptions SdSourcePath;
    SaveDialogOptions SdDestPath;

public slots:
    void EdSourceChange();
    void TrackBar1Change();
    void EdDestNameChange();
    void EdDestPathChange();
    void RgPositionClick();
    void RgPeriodClick();
    void DaysChange();
    void cbDeleteClick();
    void CbBrowseSourceClick();
    void CbBrowseDestClick();
    void CbSaveExitClick();
    void BitBtn2Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateInputParts();
    void CreateDigitLabels();
    void CreatePreview();
    void CreateButtons();
    void CreateSaveDialogs();
    void SetKeyboardOrder();
    void NameInputs();
    void ConnectHandlers();

    QLabel* CreateLabel(const QString& text, int left, int top, int right, const QString& hint);
    QLabel* CreatePreviewLabel(const QString& text, int top);
    void SetDesignGeometry(QWidget* part, int left, int top, int width, int height) const;
    int Scaled(int pixels) const;
    std::optional<QString> RunSaveDialog(SaveDialogOptions& dialog);

    int digitHeight_ = DesignDigitHeight;
};
