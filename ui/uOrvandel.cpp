#include "ui/uOrvandel.h"

#include "Version.h"
#include "frame/BatchJob.h"
#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "os/Paths.h"
#include "os/System.h"
#include "script/Period.h"
#include "ui/Pictures.h"
#include "ui/uFind.h"
#include "ui/uMakeScript.h"

#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// The window's outer size and opening place at 96 dpi.
constexpr QRect OuterFrame {353, 204, 497, 418};

// The classic inactive-caption gray; Qt's palette has no caption colours.
const QColor InactiveCaption {128, 128, 128};

struct ScriptSample {
    const char* fileName;
    std::array<const char*, 8> lines;  // a folder's line holds its parts below the journals' root, '/' between them
};

// The three script files of the help text: the daily, monthly and yearly jobs of one restaurant.
// A run zips every file of the Sourcepath folder, whose line ends in a separator.
constexpr std::array<ScriptSample, 3> Samples {{
    {"Daily.txt", {"journals/", "3", "Day", "journals/daily/", "After", "Day", "-1", "Delete"}},
    {"Monthly.txt", {"journals/daily/", "6", "Month", "journals/monthly/", "After", "Month", "-1", "Delete"}},
    {"Yearly.txt", {"journals/monthly/", "9", "Year", "journals/yearly/", "After", "Year", "-1", "Delete"}},
}};
constexpr std::array<std::size_t, 2> SampleFolderLines = {0, 3};  // Sourcepath, Destpath

// A sample's folder in the paths of the system the program runs on: on drive c: where folders are
// separated by a backslash, below /srv elsewhere.
QString SampleFolder(const char* parts)
{
    const QString separator = QString::fromStdString(os::Separator());
    const QString root = separator == "\\" ? "c:" : "/srv";
    return root + separator + QString(parts).replace('/', separator);
}

constexpr const char* Introduction[] = {
    "Orvandel is a program that helps saving files like logs and journals on a",
    "daily basis. It was created with restaurant needs in thought, where we have",
    "to save journals for a long time. It takes all the files you have put in a specified",
    "directory and compress them into a Zip-file, then it renames the zip-file adding",
    "a complete date.",
    "",
    "Syntax: Orvandel \"Scriptfile\"",
    "",
    "If you want help on creating the Scriptfile please press the ",
    "\"Make Scriptfile\"-button othervise, close this window and ",
    "add your scriptfile as a parameter.",
    "",
    "The functions included in this program are:",
    "",
    "Sourcepath - Where are the file(s) that should be zipped?",
    "Compression factor - How hard should the file be compressed?",
    "Destname - What name should the zip-file have?",
    "Destpath - Where should I put the renamed file?",
    "Position - Where should the date be added? (Before/After)",
    "        eg.       \"After\" gives the result: File_yyyy_MM_dd.zip",
    "                    \"Before\" gives the result: yyyy_MM_dd_File.zip",
};

// After the Period's lines, which the table of Periods gives.
constexpr const char* AfterPeriods[] = {
    "Days - Number of days to increment/decrement the System Date",
    "        eg.       \"-1\" gives yesterdays date.",
    "Delete - Do you want to delete the sourcefiles after a successful operation?",
    "",
    "The idea of the different parameters is to provide a way to rename files in",
    "different ways depending on what scriptfile you are providing as a parameter",
    "to Orvandel.",
    "Example from real life:",
    "We have a restaurant who has to save journals and logs on a daily basis.",
    "  In my daily filemaintanens I'll zip and stamp all files with the \"Day\" date.",
    "  On a monthly basis I'll zip all daily files and stamps it with the \"Month\" date.",
    "  Finally on a yearly basis I'll zip all monthly files and stamps it with the \"year\" date.",
    "",
    "The scriptfiles I'll have to create would then look like the examples below:",
    "",
};

constexpr const char* Closing[] = {
    "If you have comments on the program, ideas for making it better, or if you",
    "find something that does not work the way it should, please tell us through",
    "the project's issue tracker, named in its README. All feedback is welcome.",
    "",
    "Best regards",
    "The Orvandel developers",
};

// Who stands behind the program and where to reach them, in the four lines of a postal address
// and the line of an e-mail address.
constexpr const char* ContactName = "The Orvandel project";
constexpr const char* ContactStreet = "Dated Zip archives";
constexpr const char* ContactTown = "for logs and journals";
constexpr const char* ContactCountry = "MIT licence";
constexpr const char* ContactMail = "Help: Orvandel --help, " ORVANDEL_MANUAL;

QString SampleHeader(const char* fileName)
{
    return " " + QString("- ").repeated(18) + fileName + " (this is the name of my scriptfile)";
}

// "Period - How should the date look like? (Day/Month/Year)" and what each Period gives.
QStringList PeriodLines()
{
    QStringList words, lines;
    for (const PeriodRow& row : Periods()) {
        words << row.word;
        lines << QString(lines.empty() ? "        eg.       " : "                    ") + "\"" + row.word +
                     "\" gives the result: File_" + row.form + ".zip";
    }
    return QStringList {"Period - How should the date look like? (" + words.join('/') + ")"} + lines;
}

void SetTextColour(QWidget& part, const QColor& colour)
{
    QPalette palette = part.palette();
    palette.setColor(QPalette::WindowText, colour);
    part.setPalette(palette);
}

}  // namespace

QStringList TStartForm::HelpText()
{
    QStringList lines;
    for (const char* line : Introduction)
        lines << line;
    lines << PeriodLines();
    for (const char* line : AfterPeriods)
        lines << line;
    for (const ScriptSample& sample : Samples) {
        lines << SampleHeader(sample.fileName) << "";
        for (std::size_t line = 0; line < sample.lines.size(); ++line) {
            const bool folder = std::ranges::find(SampleFolderLines, line) != SampleFolderLines.end();
            lines << (folder ? SampleFolder(sample.lines[line]) : QString(sample.lines[line]));
        }
        lines << "";
    }
    for (const char* line : Closing)
        lines << line;
    return lines;
}

TStartForm::TStartForm(const ZipCtlFactory& createZip, const std::string& scriptPath, bool verbose, QWidget* parent)
    : QWidget(parent), Zip1(createZip())
{
    RegisterPictures();
    CreateParts();
    SetUpWindow();
    SetUpFonts();
    PlaceParts();
    if (scriptPath.empty()) {
        Guarded([&] { FormCreate(scriptPath, verbose); });
        return;
    }
    // A failed job's description goes to the system's log as well as into the box: whoever scheduled
    // the job reads it there, and a scheduler learns of the failure from the exit code.
    const FailureReporter box = SetFailureReporter(nullptr);
    SetFailureReporter([&box](const std::string& text) {
        os::ReportToSystemLog(SystemLogSource, text);
        box(text);
    });
    batchJobFailed_ = !Guarded([&] { FormCreate(scriptPath, verbose); });
    SetFailureReporter(box);
}

TStartForm::~TStartForm() = default;

void TStartForm::CreateParts()
{
    Image1 = new QLabel(this);
    Label7 = new QLabel(NoScriptNotice, this);
    Label7->setWordWrap(true);
    Label6 = new QLabel(SyntaxLine, this);

    GroupBox1 = new QGroupBox("About Orvandel", this);
    Memo1 = new QPlainTextEdit(GroupBox1);
    Memo1->setPlainText(HelpText().join('\n'));
    Memo1->setReadOnly(true);
    // Read-only, yet the keyboard still moves through the text, and Tab goes on to the buttons.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFocusPolicy(Qt::StrongFocus);
    Memo1->setTabChangesFocus(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    Label1 = new QLabel(ContactName, this);
    Label2 = new QLabel(ContactStreet, this);
    Label3 = new QLabel(ContactTown, this);
    Label4 = new QLabel(ContactCountry, this);
    Label5 = new QLabel(ContactMail, this);
    Label8 = new QLabel(QString("Version %1.%2").arg(ORVANDEL_VERSION_MAJOR).arg(ORVANDEL_VERSION_MINOR), this);

    CbMakeScriptFile = new QPushButton("Make Scriptfile", this);
    CbClose = new QPushButton("Close", this);
    CbFind = new QPushButton("Find Journal...", this);
    connect(CbMakeScriptFile, &QPushButton::clicked, this, [this] { Guarded([this] { CbMakeScriptFileClick(); }); });
    connect(CbClose, &QPushButton::clicked, this, [this] { Guarded([this] { CbCloseClick(); }); });
    connect(CbFind, &QPushButton::clicked, this, [this] { Guarded([this] { CbFindClick(); }); });
    // Enter presses the focused button, as Space does.
    for (QPushButton* button : {CbMakeScriptFile, CbClose, CbFind})
        button->setAutoDefault(true);

    for (QLabel* label : {Label7, Label6, Label1, Label2, Label3, Label4, Label5, Label8})
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    NameParts();
    NameInputs();

    setTabOrder(Memo1, CbMakeScriptFile);
    setTabOrder(CbMakeScriptFile, CbClose);
    setTabOrder(CbClose, CbFind);  // last: the designed order stays as it was
    Memo1->setFocus();  // taken when the window opens
}

void TStartForm::NameParts()
{
    const std::pair<QWidget*, const char*> parts[] = {
        {Image1, "Image1"},   {Label7, "Label7"}, {Label6, "Label6"}, {GroupBox1, "GroupBox1"},
        {Memo1, "Memo1"},     {Label1, "Label1"}, {Label2, "Label2"}, {Label3, "Label3"},
        {Label4, "Label4"},   {Label5, "Label5"}, {Label8, "Label8"}, {CbMakeScriptFile, "CbMakeScriptFile"},
        {CbClose, "CbClose"}, {CbFind, "CbFind"},
    };
    for (const auto& [part, name] : parts)
        part->setObjectName(name);
}

// What a screen reader says for each part the keyboard reaches.
void TStartForm::NameInputs()
{
    Memo1->setAccessibleName(GroupBox1->title());
    CbMakeScriptFile->setAccessibleName(CbMakeScriptFile->text());
    CbClose->setAccessibleName(CbClose->text());
    CbFind->setAccessibleName("Find Journal");
}

void TStartForm::SetUpWindow()
{
    setWindowTitle("Orvandel");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());

    // The whole window and the help text on the button face.
    QPalette face = palette();
    const QColor buttonFace = face.color(QPalette::Button);
    face.setColor(QPalette::Window, buttonFace);
    setPalette(face);
    setAutoFillBackground(true);
    QPalette memo = Memo1->palette();
    memo.setColor(QPalette::Base, buttonFace);
    Memo1->setPalette(memo);

    SetTextColour(*Label7, Qt::red);
    SetTextColour(*Label8, InactiveCaption);
}

void TStartForm::SetUpFonts()
{
    setFont(WindowFont());
    digitHeight_ = ::DigitHeight(font());

    QFont notice = font();
    notice.setPixelSize(Scaled(16));
    notice.setBold(true);
    Label7->setFont(notice);
    QFont syntax = notice;
    syntax.setItalic(true);
    Label6->setFont(syntax);
    QFont version = SerifFont();
    version.setPixelSize(Scaled(9));
    Label8->setFont(version);
}

void TStartForm::PlaceParts()
{
    SetOuterFrame(*this, OuterFrame, digitHeight_);

    Image1->setGeometry(Scaled(QRect(16, 8, 33, 73)));
    Label7->setGeometry(Scaled(QRect(56, 8, 376, 40)));
    Label6->setGeometry(Scaled(QRect(56, 56, 339, 20)));
    GroupBox1->setGeometry(Scaled(QRect(8, 88, 473, 209)));
    Memo1->setGeometry(Scaled(QRect(8, 32, 457, 169)));
    Label1->setGeometry(Scaled(QRect(8, 304, 105, 17)));
    Label2->setGeometry(Scaled(QRect(8, 320, 105, 17)));
    Label3->setGeometry(Scaled(QRect(8, 336, 105, 17)));
    Label4->setGeometry(Scaled(QRect(24, 352, 89, 17)));
    Label5->setGeometry(Scaled(QRect(152, 360, 193, 17)));
    Label8->setGeometry(Scaled(QRect(0, 376, 44, 12)));
    CbMakeScriptFile->setGeometry(Scaled(QRect(384, 320, 99, 25)));
    CbClose->setGeometry(Scaled(QRect(384, 352, 97, 25)));
    CbFind->setGeometry(Scaled(QRect(280, 320, 97, 25)));  // beside Make Scriptfile, where nothing stood
    for (QLabel* label : {Label7, Label6, Label1, Label2, Label3, Label4, Label5, Label8})
        FitText(*label);

    // The small drawing stretched to the part, its pixels kept sharp.
    Image1->setPixmap(
        QPixmap(":/pictures/Exclamation.png").scaled(Image1->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void TStartForm::FormCreate(const std::string& scriptPath, bool verbose)
{
    RunBatchJob(scriptPath, *Zip1, verbose);
}

void TStartForm::CbMakeScriptFileClick()
{
    hide();
    if (editor_)
        editor_->show();
}

void TStartForm::CbFindClick()
{
    if (!finder_)
        finder_ = std::make_unique<TFindForm>(QDir::toNativeSeparators(QDir::currentPath()));
    finder_->show();
    finder_->raise();
    finder_->activateWindow();
}

void TStartForm::CbCloseClick()
{
    EndProgram();
}

void TStartForm::closeEvent(QCloseEvent* event)
{
    // The main window: closing it through its frame ends the program.
    Guarded([] { EndProgram(); });
    event->accept();
}
