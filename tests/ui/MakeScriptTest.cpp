#include "WindowTestSupport.h"
#include "control/ZipCtl.h"
#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "run/ArchiveRun.h"
#include "script/ScriptFile.h"
#include "ui/Dialogs.h"
#include "ui/RadioGroup.h"
#include "ui/SpinEdit.h"
#include "ui/WindowLook.h"
#include "ui/uMakeScript.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const std::string DefaultScriptBytes = "Source Path\r\n3\r\nSave\r\nDestination Path\r\nAfter\r\nDay\r\n-1\r\nDelete\r\n";
const std::array<std::string, 8> DefaultPreview = {"Source Path", "3",   "Save", "Destination Path",
                                                   "After",       "Day", "-1",   "Delete"};

class MakeScriptTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form = std::make_unique<TMakeScriptForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override
    {
        form.reset();
        WindowTest::TearDown();
    }

    void ReplaceDays(const QString& text)
    {
        form->Days->setFocus(Qt::TabFocusReason);
        form->Days->selectAll();
        QTest::keyClick(form->Days, Qt::Key_Backspace);
        QTest::keyClicks(form->Days, text);
    }
    std::string SaveTo(const std::string& name)
    {
        const std::string path = folder / name;
        dialogs.AnswerSave(path);
        QTest::mouseClick(form->CbSaveExit, Qt::LeftButton);
        return path;
    }
    QWidget* FocusAfterTab()
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget();
    }

    ScratchFolder folder;
    std::unique_ptr<TMakeScriptForm> form;
};

// ---- the window at its opening

TEST_F(MakeScriptTest, OpensWithItsCaptionPlaceAndSize)
{
    EXPECT_EQ(form->windowTitle(), "Make Script");
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(364, 225));
    // 412 x 442 with a frame of 4-pixel borders and a 19-pixel caption.
    const double scale = DigitHeight(form->font()) / 13.0;
    EXPECT_EQ(form->size(), QSize(qRound(404 * scale), qRound(415 * scale)));
}

TEST_F(MakeScriptTest, EveryPartStandsAtItsPlace)
{
    const double scale = DigitHeight(form->font()) / 13.0;
    const auto at = [scale](int left, int top, int width, int height) {
        return QRect(qRound(left * scale), qRound(top * scale), qRound(width * scale), qRound(height * scale));
    };
    const std::vector<std::pair<QWidget*, QRect>> places = {
        {form->EdSource, at(104, 8, 233, 21)},
        {form->CbBrowseSource, at(344, 8, 57, 25)},
        {form->TrackBar1, at(96, 40, 249, 25)},
        {form->EdDestName, at(104, 88, 233, 21)},
        {form->EdDestPath, at(104, 112, 233, 21)},
        {form->CbBrowseDest, at(344, 112, 57, 25)},
        {form->RgPosition, at(8, 144, 89, 89)},
        {form->RgPeriod, at(104, 144, 89, 89)},
        {form->Days, at(288, 160, 49, 22)},
        {form->cbDelete, at(200, 200, 121, 17)},
        {form->Panel1, at(8, 256, 217, 153)},
        {form->CbSaveExit, at(240, 336, 153, 33)},
        {form->BitBtn2, at(240, 376, 153, 33)},
        {form->L0, at(104, 64, 9, 16)},
        {form->L3, at(181, 64, 9, 16)},
        {form->L9, at(336, 64, 9, 16)},
    };
    for (const auto& [part, place] : places)
        EXPECT_EQ(part->geometry(), place) << part->metaObject()->className() << " " << part->toolTip().toStdString();

    const std::vector<std::pair<QLabel*, QPoint>> labels = {
        {form->Label8, {8, 16}},  {form->Label1, {8, 48}},    {form->Label3, {8, 96}},
        {form->Label2, {8, 120}}, {form->Label4, {200, 168}}, {form->Label5, {8, 240}},
    };
    for (const auto& [label, place] : labels)
        EXPECT_EQ(label->pos(), at(place.x(), place.y(), 0, 0).topLeft()) << label->text().toStdString();

    const QLabel* preview[] = {form->LbResultSource,   form->LbResultCompRate, form->LbResultDestName, form->LbResultDestPath,
                               form->LbResultPosition, form->LbResultPeriod,   form->LbResultDays,     form->lbDelete};
    for (int line = 0; line < 8; ++line) {
        EXPECT_EQ(preview[line]->parentWidget(), form->Panel1);
        EXPECT_EQ(preview[line]->pos(), at(8, 8 + 16 * line, 0, 0).topLeft()) << line;
    }
}

TEST_F(MakeScriptTest, PartsStartWithTheirTextsSettingsAndHints)
{
    EXPECT_EQ(form->PreviewLines(), DefaultPreview);
    EXPECT_EQ(form->EdSource->text(), "");
    EXPECT_EQ(form->EdDestName->text(), "Save");
    EXPECT_EQ(form->EdDestPath->text(), "");
    EXPECT_EQ(form->CbBrowseSource->text(), "Browse...");
    EXPECT_EQ(form->CbSaveExit->text(), "Save Scriptfile && Exit");  // shown with one "&"
    EXPECT_EQ(form->BitBtn2->text(), "Exit without Saving");
    EXPECT_FALSE(form->CbSaveExit->icon().isNull());
    EXPECT_FALSE(form->BitBtn2->icon().isNull());
    EXPECT_TRUE(form->CbSaveExit->isDefault());

    EXPECT_EQ(form->TrackBar1->minimum(), 0);
    EXPECT_EQ(form->TrackBar1->maximum(), 9);
    EXPECT_EQ(form->TrackBar1->value(), 3);
    EXPECT_EQ(form->TrackBar1->tickPosition(), QSlider::TicksBothSides);
    EXPECT_EQ(form->TrackBar1->tickInterval(), 1);

    EXPECT_EQ(form->RgPosition->title(), "Position");
    EXPECT_EQ(form->RgPosition->Item(0)->text(), "After");
    EXPECT_EQ(form->RgPosition->Item(1)->text(), "Before");
    EXPECT_EQ(form->RgPosition->ItemIndex(), 0);
    EXPECT_EQ(form->RgPeriod->title(), "Period");
    EXPECT_EQ(form->RgPeriod->Item(2)->text(), "Year");
    EXPECT_EQ(form->RgPeriod->ItemIndex(), 0);

    EXPECT_EQ(form->Days->text(), "-1");
    EXPECT_EQ(form->Days->MinValue(), -9999);
    EXPECT_EQ(form->Days->MaxValue(), 9999);
    EXPECT_EQ(form->cbDelete->text(), "Delete Files");
    EXPECT_TRUE(form->cbDelete->isChecked());
    EXPECT_EQ(form->cbDelete->layoutDirection(), Qt::RightToLeft);  // the box right of its text

    const std::string source = "Where are the file(s) that we should zip and rename?";
    const std::string compression = "How Hard should the File be Compressed?";
    const std::string destination = "Where should we save the Zip-file when it is renamed?";
    const std::string days = "Enter the number of days to increment or decrement to/from the System Date";
    const std::string preview = "How will the scriptfile look like when it's ready to save?";
    const std::vector<std::pair<QWidget*, std::string>> hints = {
        {form->Label8, source},
        {form->EdSource, source},
        {form->CbBrowseSource, source},
        {form->Label1, compression},
        {form->TrackBar1, compression},
        {form->Label3, destination},
        {form->EdDestName, destination},
        {form->Label2, destination},
        {form->EdDestPath, destination},
        {form->CbBrowseDest, destination},
        {form->RgPosition, "Where should we put the date?"},
        {form->RgPeriod, "What format should we use on the date?"},
        {form->Label4, days},
        {form->Days, days},
        {form->cbDelete, "Do you want the program to delete the original files after success?"},
        {form->Label5, preview},
        {form->Panel1, preview},
        {form->LbResultSource, preview},
        {form->lbDelete, preview},
        {form->CbSaveExit, ""},
        {form->BitBtn2, ""},
    };
    for (const auto& [part, hint] : hints)
        EXPECT_EQ(part->toolTip().toStdString(), hint);
}

TEST_F(MakeScriptTest, TheCurrentCompressionDigitStandsOutInBlack)
{
    const QColor black(0, 0, 0), gray(128, 128, 128);
    const auto digits = form->DigitLabels();
    for (int digit = 0; digit < 10; ++digit) {
        EXPECT_EQ(digits[digit]->text(), QString::number(digit));
        EXPECT_TRUE(digits[digit]->font().bold());
        EXPECT_EQ(digits[digit]->palette().color(QPalette::WindowText), digit == 3 ? black : gray) << digit;
    }
    QTest::keyClick(form->TrackBar1, Qt::Key_Home);
    EXPECT_EQ(form->PreviewLines()[1], "0");
    for (int digit = 0; digit < 10; ++digit)
        EXPECT_EQ(digits[digit]->palette().color(QPalette::WindowText), digit == 0 ? black : gray) << digit;
}

// ---- every handler changes exactly its preview line

struct HandlerCase {
    const char* name;
    std::function<void(TMakeScriptForm&)> act;
    size_t line;
    std::string expected;
};

// Types `text` key by key; a character beyond ASCII, which has no key of QTest's own, comes as the
// text of a key event, as an input method hands it over.
void Type(QWidget* part, const QString& text)
{
    for (const QChar character : text) {
        if (character.unicode() < 0x80)
            QTest::keyClick(part, character.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, part, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
}

void Retype(QLineEdit* field, const QString& text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

const HandlerCase handlerCases[] = {
    {"source file path gives its folder", [](auto& f) { Type(f.EdSource, "/data/file.txt"); }, 0, "/data/"},
    {"source without a slash stays whole", [](auto& f) { Type(f.EdSource, "logs"); }, 0, "logs"},
#ifdef _WIN32
    {"backslash separates folders", [](auto& f) { Type(f.EdSource, "c:\\data\\x.txt"); }, 0, "c:\\data\\"},
#else
    {"backslash is an ordinary character", [](auto& f) { Type(f.EdSource, "c:\\data\\x.txt"); }, 0, "c:\\data\\x.txt"},
#endif
    {"emptied source gives an empty line",
     [](auto& f) {
         Type(f.EdSource, "x");
         QTest::keyClick(f.EdSource, Qt::Key_Backspace);
     },
     0, ""},
    {"track bar moved down", [](auto& f) { QTest::keyClick(f.TrackBar1, Qt::Key_Left); }, 1, "2"},
    {"track bar at its end", [](auto& f) { QTest::keyClick(f.TrackBar1, Qt::Key_End); }, 1, "9"},
    {"destination name as typed, unchecked", [](auto& f) { Retype(f.EdDestName, " a/b <b>x</b> & *?: "); }, 2,
     " a/b <b>x</b> & *?: "},
    {"destination path gives its folder", [](auto& f) { Type(f.EdDestPath, "/srv/journals/daily/x.txt"); }, 3,
     "/srv/journals/daily/"},
    {"emptied destination path",
     [](auto& f) {
         Type(f.EdDestPath, "/");
         QTest::keyClick(f.EdDestPath, Qt::Key_Backspace);
     },
     3, ""},
    {"position Before by the mouse", [](auto& f) { QTest::mouseClick(f.RgPosition->Item(1), Qt::LeftButton); }, 4, "Before"},
    {"position Before by the keyboard", [](auto& f) { QTest::keyClick(f.RgPosition->Item(0), Qt::Key_Down); }, 4, "Before"},
    {"period Month", [](auto& f) { QTest::mouseClick(f.RgPeriod->Item(1), Qt::LeftButton); }, 5, "Month"},
    {"period Year", [](auto& f) { QTest::mouseClick(f.RgPeriod->Item(2), Qt::LeftButton); }, 5, "Year"},
    {"period back to Day",
     [](auto& f) {
         f.RgPeriod->SetItemIndex(2);
         f.RgPeriod->SetItemIndex(0);
     },
     5, "Day"},
    {"days typed", [](auto& f) { Retype(f.Days, "+25"); }, 6, "25"},
    {"days: a lone minus reads as the lowest value", [](auto& f) { Retype(f.Days, "-"); }, 6, "-9999"},
    {"days: a digit after the minus", [](auto& f) { Retype(f.Days, "-4"); }, 6, "-4"},
    {"days: an empty field", [](auto& f) { Retype(f.Days, ""); }, 6, "-9999"},
    {"days: the decimal separator alone", [](auto& f) { Retype(f.Days, QLocale().decimalPoint()); }, 6, "-9999"},
    {"days beyond the range while typing", [](auto& f) { Retype(f.Days, "12345"); }, 6, "12345"},
    {"days stepped up", [](auto& f) { QTest::keyClick(f.Days, Qt::Key_Up); }, 6, "0"},
    {"unchecking Delete Files", [](auto& f) { QTest::mouseClick(f.cbDelete, Qt::LeftButton); }, 7, "Leave"},
    {"unchecking by the space bar", [](auto& f) { QTest::keyClick(f.cbDelete, Qt::Key_Space); }, 7, "Leave"},
};

TEST_F(MakeScriptTest, EachHandlerChangesExactlyItsPreviewLine)
{
    for (const auto& c : handlerCases) {
        form = std::make_unique<TMakeScriptForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        c.act(*form);
        auto expected = DefaultPreview;
        expected[c.line] = c.expected;
        EXPECT_EQ(form->PreviewLines(), expected) << c.name;
    }
}

// ---- the Days field

TEST_F(MakeScriptTest, DaysAcceptsOnlyNumberKeysAndBeepsAtOthers)
{
    const QString separator = QLocale().decimalPoint();
    ReplaceDays("+-12" + separator);
    EXPECT_EQ(form->Days->text(), "+-12" + separator);
    EXPECT_EQ(dialogs.beeps, 0);

    for (const char* refused : {"a", "$", " ", "x", "/"})
        QTest::keyClicks(form->Days, refused);
    EXPECT_EQ(form->Days->text(), "+-12" + separator);
    EXPECT_EQ(dialogs.beeps, 5);

    // Control keys edit as usual without a beep.
    for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Home, Qt::Key_Delete, Qt::Key_End})
        QTest::keyClick(form->Days, key);
    EXPECT_EQ(form->Days->text(), "-12");
    EXPECT_EQ(dialogs.beeps, 5);
}

// Alt or Ctrl held does not make a letter a command: what would be typed is refused with a
// beep, while the editing and clipboard shortcuts work as in any field.
TEST_F(MakeScriptTest, DaysRefusesTypingWithAltOrCtrlButKeepsItsShortcuts)
{
    ReplaceDays("-12");
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> refused = {
        {Qt::Key_A, Qt::AltModifier},
        {Qt::Key_X, Qt::AltModifier},
        {Qt::Key_B, Qt::ControlModifier},
        {Qt::Key_A, Qt::AltModifier | Qt::ControlModifier},
        {Qt::Key_Q, Qt::AltModifier | Qt::ShiftModifier},
    };
    for (const auto& [key, modifiers] : refused) {
        form->Days->selectAll();
        const int beeps = dialogs.beeps;
        QTest::keyClick(form->Days, key, modifiers);
        EXPECT_EQ(form->Days->text(), "-12") << QKeySequence(key | modifiers).toString().toStdString();
        EXPECT_EQ(dialogs.beeps, beeps + 1) << QKeySequence(key | modifiers).toString().toStdString();
    }

    // Alt with a digit types the digit; the shortcuts edit without a beep.
    form->Days->setCursorPosition(3);
    QTest::keyClick(form->Days, Qt::Key_5, Qt::AltModifier);
    EXPECT_EQ(form->Days->text(), "-125");
    const int beeps = dialogs.beeps;
    QTest::keyClick(form->Days, Qt::Key_A, Qt::ControlModifier);  // select all
    QTest::keyClick(form->Days, Qt::Key_C, Qt::ControlModifier);  // copy
    EXPECT_EQ(QApplication::clipboard()->text(), "-125");
    QTest::keyClick(form->Days, Qt::Key_Backspace);
    QTest::keyClick(form->Days, Qt::Key_Z, Qt::ControlModifier);  // undo
    EXPECT_EQ(form->Days->text(), "-125");
    QTest::keyClick(form->Days, Qt::Key_Left, Qt::ControlModifier);  // to the start of "125"
    QTest::keyClick(form->Days, Qt::Key_Delete);
    EXPECT_EQ(form->Days->text(), "-25");
    EXPECT_EQ(dialogs.beeps, beeps);
}

TEST_F(MakeScriptTest, DaysTakesPastedTextUnfiltered)
{
    QApplication::clipboard()->setText("$10");
    ReplaceDays("");
    QTest::keyClick(form->Days, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form->Days->text(), "$10");
    EXPECT_EQ(form->LbResultDays->text(), "16");  // read by the number rule
    EXPECT_EQ(dialogs.beeps, 0);
}

TEST_F(MakeScriptTest, UpAndDownStepWithinTheRange)
{
    const std::vector<std::tuple<QString, Qt::Key, QString>> steps = {
        {"-1", Qt::Key_Up, "0"},         {"-1", Qt::Key_Down, "-2"},      {"", Qt::Key_Up, "-9998"},
        {"-", Qt::Key_Down, "-9999"},    {"9999", Qt::Key_Up, "9999"},    {"-9999", Qt::Key_Down, "-9999"},
        {"12345", Qt::Key_Down, "9999"}, {"-12345", Qt::Key_Up, "-9999"},
    };
    for (const auto& [start, key, expected] : steps) {
        form->Days->setText(start);
        QTest::keyClick(form->Days, key);
        EXPECT_EQ(form->Days->text(), expected) << start.toStdString();
        EXPECT_EQ(form->LbResultDays->text(), expected);
    }
}

TEST_F(MakeScriptTest, ArrowButtonsStepAndRepeatWhileHeld)
{
    form->EdSource->setFocus();
    QTest::mouseClick(form->Days->UpButton(), Qt::LeftButton);
    EXPECT_EQ(form->Days->text(), "0");
    EXPECT_TRUE(form->Days->hasFocus());  // a press on an arrow brings the focus to the field
    QTest::mouseClick(form->Days->DownButton(), Qt::LeftButton);
    QTest::mouseClick(form->Days->DownButton(), Qt::LeftButton);
    EXPECT_EQ(form->LbResultDays->text(), "-2");
}

// Held down, an arrow steps again after 400 ms and then every 100 ms. Timers never fire early
// (a coarse one by at most 5 %), so the times measured bound the delays from below whatever the
// load; the test then waits for the repeats, however late they come.
TEST_F(MakeScriptTest, AnArrowHeldDownRepeatsAfterADelayThenAtItsInterval)
{
    // Qt's repeat of a held button keeps the time; what is checked here is that it is asked for, with
    // the delay and interval of a spin control, and that every repeat is one more step.
    for (QToolButton* arrow : {form->Days->UpButton(), form->Days->DownButton()}) {
        EXPECT_TRUE(arrow->autoRepeat());
        EXPECT_EQ(arrow->autoRepeatDelay(), 400);
        EXPECT_EQ(arrow->autoRepeatInterval(), 100);
    }
    QToolButton* up = form->Days->UpButton();
    int steps = 0;
    QObject::connect(form->Days, &QLineEdit::textChanged, [&] { ++steps; });
    QTest::mousePress(up, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return steps >= 4; }, 10000));
    QTest::mouseRelease(up, Qt::LeftButton);  // the release is one more step
    EXPECT_EQ(form->Days->Value(), -1 + steps);
}

TEST_F(MakeScriptTest, LeavingDaysPullsANumberBeyondTheRangeToTheNearerBound)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"12345", "9999"}, {"-12345", "-9999"}, {"9999", "9999"}, {"-", "-"}, {"99999999999", "99999999999"},
    };
    for (const auto& [typed, left] : cases) {
        ReplaceDays(typed);
        EXPECT_EQ(form->Days->text(), typed);  // shown as typed while the field has the focus
        QTest::keyClick(form->Days, Qt::Key_Tab);
        EXPECT_FALSE(form->Days->hasFocus());
        EXPECT_EQ(form->Days->text(), left) << typed.toStdString();
        EXPECT_EQ(form->LbResultDays->text(), QString::number(form->Days->Value()));
    }
    EXPECT_EQ(form->LbResultDays->text(), "-9999");  // the last text is no number
}

TEST_F(MakeScriptTest, EnterInDaysOnlyBeepsAndEscDoesNothing)
{
    ReplaceDays("12345");
    QTest::keyClick(form->Days, Qt::Key_Return);
    QTest::keyClick(form->Days, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(form->Days, Qt::Key_Escape);
    EXPECT_EQ(dialogs.beeps, 2);
    EXPECT_TRUE(dialogs.offered.empty());  // nothing saved
    EXPECT_TRUE(dialogs.confirmations.empty());
    EXPECT_EQ(form->Days->text(), "12345");
    EXPECT_TRUE(form->Days->hasFocus());
    EXPECT_FALSE(EndRequested());
}

TEST_F(MakeScriptTest, ClickingSaveWithDaysBeyondTheRangeWritesTheBound)
{
    ReplaceDays("12345");
    const std::string path = SaveTo("days.txt");
    EXPECT_EQ(ReadScript(path).Days, "9999");
}

// ---- the default and cancel buttons, the keyboard order

TEST_F(MakeScriptTest, EnterPressesSaveAndEscExitUnlessAButtonHasTheFocus)
{
    form->EdDestName->setFocus();
    QTest::keyClick(form->EdDestName, Qt::Key_Return);
    ASSERT_EQ(dialogs.offered.size(), 1u);
    EXPECT_EQ(dialogs.offered[0].fileName, "Script");  // the script file's dialog

    QTest::keyClick(form->cbDelete, Qt::Key_Escape);
    EXPECT_EQ(dialogs.confirmations.size(), 1u);

    form->CbBrowseSource->setFocus();
    QTest::keyClick(form->CbBrowseSource, Qt::Key_Return);
    ASSERT_EQ(dialogs.offered.size(), 2u);
    EXPECT_EQ(dialogs.offered[1].fileName, "*.*");  // the focused button pressed itself
    EXPECT_FALSE(EndRequested());
}

TEST_F(MakeScriptTest, TabFollowsTheKeyboardOrderFromThePositionGroup)
{
    EXPECT_EQ(QApplication::focusWidget(), form->RgPosition->Item(0));
    const std::vector<QWidget*> order = {
        form->RgPeriod->Item(0), form->EdSource,   form->EdDestPath,     form->Days,
        form->CbSaveExit,        form->BitBtn2,    form->CbBrowseSource, form->CbBrowseDest,
        form->TrackBar1,         form->EdDestName, form->cbDelete,       form->RgPosition->Item(0),
    };
    for (QWidget* expected : order)
        EXPECT_EQ(FocusAfterTab(), expected) << expected->metaObject()->className();
}

TEST_F(MakeScriptTest, AGroupTakesTheFocusOnItsSelectedItem)
{
    QTest::mouseClick(form->RgPeriod->Item(2), Qt::LeftButton);
    form->RgPosition->Item(0)->setFocus();
    EXPECT_EQ(FocusAfterTab(), form->RgPeriod->Item(2));
    EXPECT_TRUE(form->RgPeriod->hasFocus());
    EXPECT_EQ(FocusAfterTab(), form->EdSource);
}

// ---- saving and leaving

TEST_F(MakeScriptTest, SavingUntouchedWritesTheDefaultScriptAndEndsTheProgram)
{
    const std::string path = SaveTo("script.txt");
    EXPECT_EQ(FileBytes(path), DefaultScriptBytes);
    ASSERT_EQ(dialogs.offered.size(), 1u);
    const SaveDialogOptions& offered = dialogs.offered[0];
    EXPECT_EQ(offered.fileName, "Script");
    EXPECT_EQ(offered.filter, "Textfile|*.txt");
    EXPECT_EQ(offered.defaultSuffix, "txt");
    EXPECT_EQ(form->SdScriptFile.initialFolder, "/");
    EXPECT_EQ(offered.initialFolder, ::access("/", W_OK) == 0 ? "/" : QDir::homePath());
    EXPECT_FALSE(offered.showReadOnly);
    EXPECT_FALSE(offered.confirmOverwrite);
    EXPECT_EQ(dialogs.informations,
              std::vector<std::string> {"Your file is saved. To use it type: [Path]Orvandel \"[Path]filename\""});
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(EndRequested());
}

// The script's folder is a seam here: the editor's own is "/", which may or may not take a file.
QString OfferedScriptFolder(TMakeScriptForm& form, AnsweringDialogs& dialogs, const std::string& folder)
{
    form.SdScriptFile.initialFolder = QString::fromStdString(folder);
    dialogs.offered.clear();
    dialogs.CancelSave();
    QTest::mouseClick(form.CbSaveExit, Qt::LeftButton);
    return dialogs.offered.size() == 1 ? dialogs.offered[0].initialFolder : "(no dialog)";
}

TEST_F(MakeScriptTest, TheScriptSaveDialogOpensAtHomeWhereItsFolderCannotTakeAFile)
{
    std::filesystem::create_directory(folder / "open");
    const std::string file = folder.Write("file.txt", "");
    const std::pair<std::string, QString> cases[] = {
        {folder / "open", QString::fromStdString(folder / "open")},
        {folder / "missing", QDir::homePath()},
        {file, QDir::homePath()},  // no folder at all
    };
    for (const auto& [preferred, expected] : cases)
        EXPECT_EQ(OfferedScriptFolder(*form, dialogs, preferred).toStdString(), expected.toStdString()) << preferred;
    EXPECT_EQ(form->SdScriptFile.initialFolder.toStdString(), file);  // tried again the next time
    EXPECT_FALSE(EndRequested());
}

TEST_F(MakeScriptTest, AReadOnlyFolderSendsTheScriptSaveDialogHomeWithoutRoot)
{
#ifdef _WIN32
    GTEST_SKIP() << "a Windows folder has no permission bits that keep its owner from writing";
#else
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write in a read-only folder";
#endif
    using std::filesystem::perms;
    const std::string readOnly = folder / "read-only";
    std::filesystem::create_directory(readOnly);
    std::filesystem::permissions(readOnly, perms::owner_read | perms::owner_exec);
    EXPECT_EQ(OfferedScriptFolder(*form, dialogs, readOnly).toStdString(), QDir::homePath().toStdString());
    std::filesystem::permissions(readOnly, perms::owner_all);
}

TEST_F(MakeScriptTest, CancellingTheSaveDialogWritesNothing)
{
    Type(form->EdDestName, "X");
    dialogs.CancelSave();
    QTest::mouseClick(form->CbSaveExit, Qt::LeftButton);
    EXPECT_EQ(dialogs.offered.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    EXPECT_TRUE(dialogs.informations.empty());
    EXPECT_FALSE(EndRequested());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->EdDestName->text(), "SaveX");
}

TEST_F(MakeScriptTest, AnExistingFileIsReplacedWithoutAQuestion)
{
    folder.Write("script.txt", std::string(500, 'x'));
    const std::string path = SaveTo("script.txt");
    EXPECT_EQ(FileBytes(path), DefaultScriptBytes);
    EXPECT_TRUE(dialogs.confirmations.empty());
}

TEST_F(MakeScriptTest, AFailedWriteShowsTheErrorAndTheEditorStaysOpen)
{
    std::filesystem::create_directory(folder / "taken");
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"taken", "Kestrune: File access denied."},  // the path names a folder
        {"missing/script.txt", "Kestrune: Invalid filename."},  // a folder of the path is missing
    };
    Type(form->EdDestName, "Day");
    for (const auto& [name, error] : failures) {
        dialogs.errors.clear();
        SaveTo(name);
        EXPECT_EQ(dialogs.errors, std::vector<std::string> {error});
        EXPECT_TRUE(dialogs.informations.empty());
        EXPECT_FALSE(EndRequested());
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->EdDestName->text(), "SaveDay");
    }
}

TEST_F(MakeScriptTest, ASavedScriptReadsBackAndRunsAsABatchJob)
{
    const std::string journals = folder / "journals/";
    const std::string archive = folder / "archive/";
    std::filesystem::create_directories(journals);
    std::filesystem::create_directories(archive);
    folder.Write("journals/a.txt", "first journal");

    dialogs.AnswerSave(journals + "a.txt");
    QTest::mouseClick(form->CbBrowseSource, Qt::LeftButton);
    dialogs.AnswerSave(archive + "*.*");
    QTest::mouseClick(form->CbBrowseDest, Qt::LeftButton);
    QTest::keyClick(form->TrackBar1, Qt::Key_End);
    Retype(form->EdDestName, "Month");
    QTest::mouseClick(form->RgPosition->Item(1), Qt::LeftButton);
    QTest::mouseClick(form->RgPeriod->Item(1), Qt::LeftButton);
    ReplaceDays("0");
    QTest::mouseClick(form->cbDelete, Qt::LeftButton);
    const std::string path = SaveTo("monthly.txt");

    // The fields, and so the script, hold the paths as the system writes them.
    const TScriptSettings expected {NativePath(journals), 9, "Month", NativePath(archive), "Before", "Month", "0", "Leave"};
    ASSERT_EQ(ReadScript(path), expected);

    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const auto now = [] { return std::chrono::local_days {std::chrono::year {2026} / 12 / 14} + std::chrono::hours {8}; };
    TZipCtl zip;
    EXPECT_NO_THROW(RunArchive(path, zip, now));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(MakeTargetName(archive, "Month", DatePosition::Before, "2026_12")));
    EXPECT_TRUE(std::filesystem::exists(journals + "a.txt"));  // "Leave"
}

// Typed paths beyond ASCII are written as the run reads scripts (on Windows in the ANSI code page, on
// Linux in UTF-8), and the saved job finds its folders.
TEST_F(MakeScriptTest, APathTypedWithAnUmlautIsSavedSoThatTheJobRuns)
{
    const std::string journals = folder / "Kassenb\u00fccher/";
    const std::string archive = folder / "Tagesarchiv/";
    std::filesystem::create_directories(std::u8string(journals.begin(), journals.end()));
    std::filesystem::create_directories(std::u8string(archive.begin(), archive.end()));
    folder.Write("Kassenb\u00fccher/till.log", "58.40");

    Type(form->EdSource, QString::fromStdString(NativePath(journals)));
    Type(form->EdDestPath, QString::fromStdString(NativePath(archive)));
    const std::string path = SaveTo("daily.txt");
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
    EXPECT_EQ(ReadScript(path).Sourcepath, NativePath(journals));

    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const auto now = [] { return std::chrono::local_days {std::chrono::year {2027} / 1 / 4} + std::chrono::hours {3}; };
    TZipCtl zip;
    EXPECT_NO_THROW(RunArchive(path, zip, now));
    std::filesystem::current_path(previous);
    EXPECT_EQ(FileBytes(MakeTargetName(archive, "Save", DatePosition::After, "2027_01_03")).substr(0, 2), "PK");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(journals + "till.log")));  // "Delete", after the check
}

// A character the run could not read back is told before a file is asked for: on Windows one the
// ANSI code page has no place for. Linux writes every text as it is.
TEST_F(MakeScriptTest, ACharacterTheScriptCannotHoldIsToldBeforeSaving)
{
    form->EdDestName->selectAll();
    Type(form->EdDestName, QString::fromUtf8("\u65e5\u672c"));  // Japanese
    dialogs.AnswerSave(folder / "daily.txt");
    QTest::mouseClick(form->CbSaveExit, Qt::LeftButton);
#ifdef _WIN32
    ASSERT_EQ(dialogs.errors.size(), 1u);
    const std::string& error = dialogs.errors.front();
    EXPECT_EQ(error.rfind("Kestrune: Cannot save the script: line 3, \u65e5\u672c, holds \u65e5, which the ANSI code page ", 0),
              0u)
        << error;
    EXPECT_NE(error.find(" has no place for, and the run reads the script in it."), std::string::npos) << error;
    EXPECT_TRUE(dialogs.offered.empty());  // no file was asked for
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder / "daily.txt")));
    EXPECT_FALSE(EndRequested());
    EXPECT_TRUE(form->isVisible());
#else
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(ReadScript(folder / "daily.txt").Destname, "\u65e5\u672c");
#endif
}

TEST_F(MakeScriptTest, BrowsingPutsTheChosenPathIntoTheFieldAndItsFolderIntoThePreview)
{
    struct Browse {
        QPushButton* button;
        QLineEdit* field;
        QLabel* line;
        bool showReadOnly;
    };
    for (const Browse& b : {Browse {form->CbBrowseSource, form->EdSource, form->LbResultSource, true},
                            Browse {form->CbBrowseDest, form->EdDestPath, form->LbResultDestPath, false}}) {
        dialogs.offered.clear();
        // The dialog answers with '/' everywhere; the field and the script take the system's separator.
        dialogs.AnswerSave("/journals/x.txt");
        QTest::mouseClick(b.button, Qt::LeftButton);
        EXPECT_EQ(b.field->text(), QDir::toNativeSeparators("/journals/x.txt"));
        EXPECT_EQ(b.line->text(), QDir::toNativeSeparators("/journals/"));

        dialogs.CancelSave();
        QTest::mouseClick(b.button, Qt::LeftButton);
        EXPECT_EQ(b.field->text(), QDir::toNativeSeparators("/journals/x.txt"));

        ASSERT_EQ(dialogs.offered.size(), 2u);
        EXPECT_EQ(dialogs.offered[0].fileName, "*.*");
        EXPECT_EQ(dialogs.offered[1].fileName, "/journals/x.txt");  // the path last accepted
        EXPECT_FALSE(dialogs.offered[0].validateName);
        EXPECT_FALSE(dialogs.offered[0].confirmOverwrite);
        EXPECT_EQ(dialogs.offered[0].showReadOnly, b.showReadOnly);
        EXPECT_TRUE(dialogs.offered[0].initialFolder.isEmpty());
    }
    EXPECT_FALSE(EndRequested());
}

TEST_F(MakeScriptTest, ExitWithoutSavingAsksFirst)
{
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    EXPECT_EQ(dialogs.confirmations, std::vector<std::string> {"Do you really want to Exit without Save?"});
    EXPECT_FALSE(EndRequested());
    EXPECT_TRUE(form->isVisible());

    dialogs.confirmAnswer = true;
    QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
    EXPECT_TRUE(EndRequested());
    EXPECT_TRUE(dialogs.offered.empty());
}

TEST_F(MakeScriptTest, ClosingTheWindowEndsTheProgram)
{
    form->close();
    EXPECT_TRUE(EndRequested());
}

}  // namespace
