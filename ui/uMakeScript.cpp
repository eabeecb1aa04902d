#include "ui/uMakeScript.h"

#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "script/Period.h"
#include "script/ScriptFile.h"
#include "source/PathParts.h"
#include "ui/RadioGroup.h"
#include "ui/SpinEdit.h"
#include "ui/WindowLook.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <qdrawutil.h>
#include <utility>

namespace {

const QString SourceHint = "Where are the file(s) that we should zip and rename?";
const QString CompressionHint = "How Hard should the File be Compressed?";
const QString DestinationHint = "Where should we save the Zip-file when it is renamed?";
const QString DaysHint = "Enter the number of days to increment or decrement to/from the System Date";
const QString PreviewHint = "How will the scriptfile look like when it's ready to save?";

const QString SavedNotice = "Your file is saved. To use it type: [Path]Orvandel \"[Path]filename\"";
const QString ExitQuestion = "Do you really want to Exit without Save?";

constexpr int DaysLimit = 9999;

// The window's outer size and opening place at 96 dpi.
constexpr QRect OuterFrame {364, 225, 412, 442};
// The height of a field's label: its text stands at the label's top, level with the field's text.
constexpr int LabelHeight = 16;
// The room between a label's text and the part to its right.
constexpr int LabelGap = 4;

// The Periods a script may name, in the table's order.
QStringList PeriodChoices()
{
    QStringList words;
    for (const char* word : PeriodWords())
        words << word;
    return words;
}

const QColor CurrentDigitColour(0, 0, 0);
const QColor OtherDigitColour(128, 128, 128);

// A panel with a raised outer and a lowered inner bevel, in the colour of an input field.
class BevelPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        qDrawShadePanel(&painter, rect(), palette(), false, BevelWidth);
        qDrawShadePanel(&painter, rect().adjusted(BevelWidth, BevelWidth, -BevelWidth, -BevelWidth), palette(), true, BevelWidth);
    }

private:
    static constexpr int BevelWidth = 2;
};

QString DirectoryPartOf(const QString& path)
{
    return QString::fromStdString(DirectoryPart(path.toStdString()));
}

}  // namespace

TMakeScriptForm::TMakeScriptForm(QWidget* parent) : QWidget(parent)
{
    setWindowTitle("Make Script");
    setFont(WindowFont());
    digitHeight_ = DigitHeight(font());
    SetOuterFrame(*this, OuterFrame, digitHeight_);

    CreateInputParts();
    CreateDigitLabels();
    CreatePreview();
    CreateButtons();
    CreateSaveDialogs();
    SetKeyboardOrder();
    NameInputs();
    ConnectHandlers();
    RgPosition->Item(RgPosition->ItemIndex())->setFocus();
}

int TMakeScriptForm::Scaled(int pixels) const
{
    return ScaledToDigitHeight(pixels, digitHeight_);
}

void TMakeScriptForm::SetDesignGeometry(QWidget* part, int left, int top, int width, int height) const
{
    part->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
}

// A label reaching up to the part at `right`; its text is fitted to that room.
QLabel* TMakeScriptForm::CreateLabel(const QString& text, int left, int top, int right, const QString& hint)
{
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setToolTip(hint);
    SetDesignGeometry(label, left, top, right - LabelGap - left, LabelHeight);
    FitText(*label);
    return label;
}

void TMakeScriptForm::CreateInputParts()
{
    Label8 = CreateLabel("Source Path:", 8, 16, 104, SourceHint);
    EdSource = new QLineEdit(this);
    SetDesignGeometry(EdSource, 104, 8, 233, 21);
    EdSource->setToolTip(SourceHint);

    Label1 = CreateLabel("Compression Rate:", 8, 48, 96, CompressionHint);
    TrackBar1 = new QSlider(Qt::Horizontal, this);
    SetDesignGeometry(TrackBar1, 96, 40, 249, 25);
    TrackBar1->setRange(0, 9);
    TrackBar1->setValue(3);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(1);
    TrackBar1->setTickInterval(1);
    TrackBar1->setTickPosition(QSlider::TicksBothSides);
    TrackBar1->setToolTip(CompressionHint);

    Label3 = CreateLabel("Destination Name:", 8, 96, 104, DestinationHint);
    EdDestName = new QLineEdit("Save", this);
    SetDesignGeometry(EdDestName, 104, 88, 233, 21);
    EdDestName->setToolTip(DestinationHint);

    Label2 = CreateLabel("Destination Path:", 8, 120, 104, DestinationHint);
    EdDestPath = new QLineEdit(this);
    SetDesignGeometry(EdDestPath, 104, 112, 233, 21);
    EdDestPath->setToolTip(DestinationHint);

    RgPosition = new RadioGroup("Position", {"After", "Before"}, this);
    SetDesignGeometry(RgPosition, 8, 144, 89, 89);
    RgPosition->SetItemIndex(0);
    RgPosition->setToolTip("Where should we put the date?");

    RgPeriod = new RadioGroup("Period", PeriodChoices(), this);
    SetDesignGeometry(RgPeriod, 104, 144, 89, 89);
    RgPeriod->SetItemIndex(0);
    RgPeriod->setToolTip("What format should we use on the date?");

    Label4 = CreateLabel("Number of Days:", 200, 168, 288, DaysHint);
    Days = new SpinEdit(-DaysLimit, DaysLimit, this);
    SetDesignGeometry(Days, 288, 160, 49, 22);
    Days->SetValue(-1);
    Days->setToolTip(DaysHint);

    cbDelete = new QCheckBox("Delete Files", this);
    SetDesignGeometry(cbDelete, 200, 200, 121, 17);
    cbDelete->setLayoutDirection(Qt::RightToLeft);  // the box to the right of its text
    cbDelete->setChecked(true);
    cbDelete->setToolTip("Do you want the program to delete the original files after success?");
}

// The scale of compression rates under the track bar; the current one stands out in black.
void TMakeScriptForm::CreateDigitLabels()
{
    static constexpr int Lefts[10] = {104, 130, 156, 181, 207, 233, 259, 284, 310, 336};
    QFont digitFont = font();
    digitFont.setPixelSize(Scaled(13));
    digitFont.setBold(true);
    std::array<QLabel**, 10> labels = {&L0, &L1, &L2, &L3, &L4, &L5, &L6, &L7, &L8, &L9};
    for (int digit = 0; digit < 10; ++digit) {
        auto* label = new QLabel(QString::number(digit), this);
        label->setFont(digitFont);
        SetDesignGeometry(label, Lefts[digit], 64, 9, 16);
        FitText(*label);
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, digit == 3 ? CurrentDigitColour : OtherDigitColour);
        label->setPalette(colours);
        *labels[digit] = label;
    }
}

QLabel* TMakeScriptForm::CreatePreviewLabel(const QString& text, int top)
{
    auto* label = new QLabel(text, Panel1);
    label->setTextFormat(Qt::PlainText);
    label->setToolTip(PreviewHint);
    SetDesignGeometry(label, 8, top, 217 - 8 - 4, DesignDigitHeight);
    return label;
}

void TMakeScriptForm::CreatePreview()
{
    Label5 = CreateLabel("Resulting Script:", 8, 240, 8 + 217, PreviewHint);
    Panel1 = new BevelPanel(this);
    SetDesignGeometry(Panel1, 8, 256, 217, 153);
    Panel1->setToolTip(PreviewHint);
    LbResultSource = CreatePreviewLabel(SourcepathPlaceholder, 8);
    LbResultCompRate = CreatePreviewLabel("3", 24);
    LbResultDestName = CreatePreviewLabel("Save", 40);
    LbResultDestPath = CreatePreviewLabel(DestpathPlaceholder, 56);
    LbResultPosition = CreatePreviewLabel("After", 72);
    LbResultPeriod = CreatePreviewLabel(Periods().front().word, 88);
    LbResultDays = CreatePreviewLabel("-1", 104);
    lbDelete = CreatePreviewLabel("Delete", 120);
}

void TMakeScriptForm::CreateButtons()
{
    CbBrowseSource = new QPushButton("Browse...", this);
    SetDesignGeometry(CbBrowseSource, 344, 8, 57, 25);
    CbBrowseSource->setToolTip(SourceHint);

    CbBrowseDest = new QPushButton("Browse...", this);
    SetDesignGeometry(CbBrowseDest, 344, 112, 57, 25);
    CbBrowseDest->setToolTip(DestinationHint);

    // "&&" shows a single ampersand, not an access key.
    CbSaveExit = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "Save Scriptfile && Exit", this);
    SetDesignGeometry(CbSaveExit, 240, 336, 153, 33);
    CbSaveExit->setDefault(true);

    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Exit without Saving", this);
    SetDesignGeometry(BitBtn2, 240, 376, 153, 33);

    // Enter on a focused button presses that button rather than the default one.
    for (QPushButton* button : {CbBrowseSource, CbBrowseDest, CbSaveExit, BitBtn2})
        button->setAutoDefault(true);
}

void TMakeScriptForm::CreateSaveDialogs()
{
    SdScriptFile.fileName = "Script";
    SdScriptFile.filter = "Textfile|*.txt";
    SdScriptFile.defaultSuffix = "txt";
    SdScriptFile.initialFolder = "/";
    SdScriptFile.showReadOnly = false;
    SdScriptFile.confirmOverwrite = false;

    // The path dialogs pick a folder: any name is accepted, only its directory part is used.
    SdSourcePath.fileName = "*.*";
    SdSourcePath.validateName = false;
    SdSourcePath.showReadOnly = true;
    SdSourcePath.confirmOverwrite = false;

    SdDestPath = SdSourcePath;
    SdDestPath.showReadOnly = false;
}

void TMakeScriptForm::SetKeyboardOrder()
{
    std::vector<QWidget*> order;
    for (RadioGroup* group : {RgPosition, RgPeriod})
        for (int i = 0; i < group->Count(); ++i)
            order.push_back(group->Item(i));
    for (QWidget* part : std::initializer_list<QWidget*> {EdSource, EdDestPath, Days, CbSaveExit, BitBtn2, CbBrowseSource,
                                                          CbBrowseDest, TrackBar1, EdDestName, cbDelete})
        order.push_back(part);
    for (size_t i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

// What a screen reader says for each part the keyboard reaches: a field by the label beside it,
// each "Browse..." button by the path it browses for.
void TMakeScriptForm::NameInputs()
{
    const std::pair<QLabel*, QWidget*> labelled[] = {
        {Label8, EdSource}, {Label1, TrackBar1}, {Label3, EdDestName}, {Label2, EdDestPath}, {Label4, Days},
    };
    for (const auto& [label, input] : labelled) {
        label->setBuddy(input);
        input->setAccessibleName(label->text().chopped(1));  // without its colon
    }
    CbBrowseSource->setAccessibleName("Browse for the " + EdSource->accessibleName());
    CbBrowseDest->setAccessibleName("Browse for the " + EdDestPath->accessibleName());
    cbDelete->setAccessibleName(cbDelete->text());
    for (QPushButton* button : {CbSaveExit, BitBtn2})
        button->setAccessibleName(button->text().replace("&&", "&"));
}

void TMakeScriptForm::ConnectHandlers()
{
    const auto handle = [this](void (TMakeScriptForm::*handler)()) {
        return [this, handler] { Guarded([this, handler] { (this->*handler)(); }); };
    };
    const auto whenSelected = [this](void (TMakeScriptForm::*handler)()) {
        return [this, handler](int, bool selected) {
            if (selected)
                Guarded([this, handler] { (this->*handler)(); });
        };
    };
    connect(EdSource, &QLineEdit::textChanged, this, handle(&TMakeScriptForm::EdSourceChange));
    connect(TrackBar1, &QSlider::valueChanged, this, handle(&TMakeScriptForm::TrackBar1Change));
    connect(EdDestName, &QLineEdit::textChanged, this, handle(&TMakeScriptForm::EdDestNameChange));
    connect(EdDestPath, &QLineEdit::textChanged, this, handle(&TMakeScriptForm::EdDestPathChange));
    connect(RgPosition->Buttons(), &QButtonGroup::idToggled, this, whenSelected(&TMakeScriptForm::RgPositionClick));
    connect(RgPeriod->Buttons(), &QButtonGroup::idToggled, this, whenSelected(&TMakeScriptForm::RgPeriodClick));
    connect(Days, &QLineEdit::textChanged, this, handle(&TMakeScriptForm::DaysChange));
    connect(cbDelete, &QCheckBox::toggled, this, handle(&TMakeScriptForm::cbDeleteClick));
    connect(CbBrowseSource, &QPushButton::clicked, this, handle(&TMakeScriptForm::CbBrowseSourceClick));
    connect(CbBrowseDest, &QPushButton::clicked, this, handle(&TMakeScriptForm::CbBrowseDestClick));
    connect(CbSaveExit, &QPushButton::clicked, this, handle(&TMakeScriptForm::CbSaveExitClick));
    connect(BitBtn2, &QPushButton::clicked, this, handle(&TMakeScriptForm::BitBtn2Click));
}

std::array<std::string, 8> TMakeScriptForm::PreviewLines() const
{
    std::array<std::string, 8> lines;
    const QLabel* labels[] = {LbResultSource,   LbResultCompRate, LbResultDestName, LbResultDestPath,
                              LbResultPosition, LbResultPeriod,   LbResultDays,     lbDelete};
    for (size_t i = 0; i < lines.size(); ++i)
        lines[i] = labels[i]->text().toStdString();
    return lines;
}

void TMakeScriptForm::EdSourceChange()
{
    LbResultSource->setText(DirectoryPartOf(EdSource->text()));
}

void TMakeScriptForm::TrackBar1Change()
{
    const int position = TrackBar1->value();
    LbResultCompRate->setText(QString::number(position));
    const auto digits = DigitLabels();
    for (int digit = 0; digit < static_cast<int>(digits.size()); ++digit) {
        QPalette colours = digits[digit]->palette();
        colours.setColor(QPalette::WindowText, digit == position ? CurrentDigitColour : OtherDigitColour);
        digits[digit]->setPalette(colours);
    }
}

void TMakeScriptForm::EdDestNameChange()
{
    LbResultDestName->setText(EdDestName->text());
}

void TMakeScriptForm::EdDestPathChange()
{
    LbResultDestPath->setText(DirectoryPartOf(EdDestPath->text()));
}

void TMakeScriptForm::RgPositionClick()
{
    LbResultPosition->setText(RgPosition->ItemIndex() == 1 ? "Before" : "After");
}

void TMakeScriptForm::RgPeriodClick()
{
    const int item = RgPeriod->ItemIndex();
    const auto periods = Periods();
    LbResultPeriod->setText(periods[item >= 0 && static_cast<std::size_t>(item) < periods.size() ? item : 0].word);
}

void TMakeScriptForm::DaysChange()
{
    LbResultDays->setText(QString::number(Days->Value()));
}

void TMakeScriptForm::cbDeleteClick()
{
    lbDelete->setText(cbDelete->isChecked() ? "Delete" : "Leave");
}

std::optional<QString> TMakeScriptForm::RunSaveDialog(SaveDialogOptions& dialog)
{
    SaveDialogOptions shown = dialog;
    if (!shown.initialFolder.isEmpty())
        shown.initialFolder = FolderToSaveIn(shown.initialFolder);
    auto path = Dialogs().RunSaveDialog(this, shown);
    if (path)
        dialog.fileName = *path;
    return path;
}

// The file dialog answers with '/' on every system; the fields show the path as the system writes it.
void TMakeScriptForm::CbBrowseSourceClick()
{
    if (const auto path = RunSaveDialog(SdSourcePath))
        EdSource->setText(QDir::toNativeSeparators(*path));
}

void TMakeScriptForm::CbBrowseDestClick()
{
    if (const auto path = RunSaveDialog(SdDestPath))
        EdDestPath->setText(QDir::toNativeSeparators(*path));
}

void TMakeScriptForm::CbSaveExitClick()
{
    // A character the script cannot hold is told before a file is asked for, and the form stays.
    (void)ScriptBytes(PreviewLines());
    const auto path = RunSaveDialog(SdScriptFile);
    if (!path)
        return;
    WriteScript(path->toStdString(), PreviewLines());
    Dialogs().ShowInformation(SavedNotice);
    EndProgram();
}

void TMakeScriptForm::BitBtn2Click()
{
    if (Dialogs().Confirm(ExitQuestion))
        EndProgram();
}

// Enter presses the default button and Esc the cancel button, unless the part with the focus
// keeps the key for itself (the Days field, or a button pressing itself).
void TMakeScriptForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        CbSaveExit->click();
    else if (event->key() == Qt::Key_Escape)
        BitBtn2->click();
    else
        QWidget::keyPressEvent(event);
}

// With the start window hidden, a closed editor would leave a program without any window.
void TMakeScriptForm::closeEvent(QCloseEvent* event)
{
    EndProgram();
    event->accept();
}
