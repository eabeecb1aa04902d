#include "WindowTestSupport.h"
#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "frame/ModeSelection.h"
#include "ui/Dialogs.h"
#include "ui/uMakeScript.h"
#include "ui/uOrvandel.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

// Readable places in failure messages.
void PrintTo(const QRect& r, std::ostream* out)
{
    *out << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height();
}

namespace {

// The help text as the user reads it, before the six closing lines.
const char* const ExpectedHelpText[] = {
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
    "Period - How should the date look like? (Day/Month/Year)",
    "        eg.       \"Day\" gives the result: File_yyyy_MM_dd.zip",
    "                    \"Month\" gives the result: File_yyyy_MM.zip",
    "                    \"Year\" gives the result: File_yyyy.zip",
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
    " - - - - - - - - - - - - - - - - - - Daily.txt (this is the name of my scriptfile)",
    "",
    "c:\\journals\\*.*",
    "3",
    "Day",
    "c:\\journals\\daily\\",
    "After",
    "Day",
    "-1",
    "Delete",
    "",
    " - - - - - - - - - - - - - - - - - - Monthly.txt (this is the name of my scriptfile)",
    "",
    "c:\\journals\\daily\\*.zip",
    "6",
    "Month",
    "c:\\journals\\monthly\\",
    "After",
    "Month",
    "-1",
    "Delete",
    "",
    " - - - - - - - - - - - - - - - - - - Yearly.txt (this is the name of my scriptfile)",
    "",
    "c:\\journals\\Monthly\\*.zip",
    "9",
    "Year",
    "c:\\journals\\Yearly\\",
    "After",
    "Year",
    "-1",
    "Delete",
    "",
};
constexpr int ClosingLines = 6;

// Places and sizes at a digit height of 13 pixels, relative to each part's parent.
struct PartPlace {
    const char* name;
    QRect place;
};
const PartPlace ExpectedPlaces[] = {
    {"Image1", {16, 8, 33, 73}},
    {"Label7", {56, 8, 376, 40}},
    {"Label6", {56, 56, 339, 20}},
    {"GroupBox1", {8, 88, 473, 209}},
    {"Memo1", {8, 32, 457, 169}},
    {"Label1", {8, 304, 105, 17}},
    {"Label2", {8, 320, 105, 17}},
    {"Label3", {8, 336, 105, 17}},
    {"Label4", {24, 352, 89, 17}},
    {"Label5", {152, 360, 193, 17}},
    {"Label8", {0, 376, 44, 12}},
    {"CbMakeScriptFile", {384, 320, 99, 25}},
    {"CbClose", {384, 352, 97, 25}},
};

class StartWindow : public WindowTest {
protected:
    // Shows the form as start-up does and waits until it has the keyboard.
    static void Open(TStartForm& form)
    {
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // A place at 96 dpi grown by the window font's digit height, measured here on its own.
    static QRect Expected(const TStartForm& form, const QRect& designed)
    {
        const double ratio = QFontMetrics(form.font()).size(Qt::TextSingleLine, "0").height() / 13.0;
        return QRect(qRound(designed.left() * ratio), qRound(designed.top() * ratio),
                     qRound(designed.width() * ratio), qRound(designed.height() * ratio));
    }
};

TEST_F(StartWindow, ShowsTheHelpTextLineByLineThenSixClosingLines)
{
    TStartForm form(CreateZipCtl, "");
    QStringList lines;
    for (QTextBlock block = form.Memo1->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();

    const int expected = static_cast<int>(std::size(ExpectedHelpText));
    ASSERT_EQ(lines.size(), expected + ClosingLines);
    for (int i = 0; i < expected; ++i)
        EXPECT_EQ(lines[i].toStdString(), ExpectedHelpText[i]) << "line " << i + 1;
    // Three lines asking for feedback by e-mail, an empty line, a greeting and a name.
    for (int i : {0, 1, 2, 4, 5})
        EXPECT_FALSE(lines[expected + i].trimmed().isEmpty()) << "closing line " << i + 1;
    EXPECT_EQ(lines[expected + 3], "");
    EXPECT_TRUE(lines.filter("e-mail", Qt::CaseInsensitive).size() > 0);
}

TEST_F(StartWindow, HelpTextIsReadOnlyFlatWrappedOnTheButtonFace)
{
    TStartForm form(CreateZipCtl, "");
    QPlainTextEdit& memo = *form.Memo1;
    EXPECT_TRUE(memo.isReadOnly());
    EXPECT_EQ(memo.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    EXPECT_EQ(memo.palette().color(QPalette::Base), buttonFace);
    EXPECT_EQ(form.palette().color(QPalette::Window), buttonFace);
    EXPECT_TRUE(form.autoFillBackground());
    EXPECT_EQ(memo.parentWidget(), form.GroupBox1);

    // Typing changes nothing.
    Open(form);
    QTest::keyClicks(&memo, "xyz");
    QTest::keyClick(&memo, Qt::Key_Delete);
    EXPECT_EQ(memo.document()->firstBlock().text(), ExpectedHelpText[0]);
}

TEST_F(StartWindow, EveryPartIsAtItsPlaceAndSize)
{
    ASSERT_EQ(QApplication::primaryScreen()->logicalDotsPerInchY(), 96);
    TStartForm form(CreateZipCtl, "");
    for (const PartPlace& part : ExpectedPlaces) {
        const auto* widget = form.findChild<QWidget*>(part.name);
        ASSERT_NE(widget, nullptr) << part.name;
        EXPECT_EQ(widget->geometry(), Expected(form, part.place)) << part.name;
    }
    // Placed at 353, 204; its room is 497 x 418 less a frame of 4-pixel borders and a 19-pixel caption.
    EXPECT_EQ(form.pos(), Expected(form, QRect(353, 204, 0, 0)).topLeft());
    EXPECT_EQ(form.size(), Expected(form, QRect(0, 0, 489, 391)).size());
}

TEST_F(StartWindow, GrowsWithTheDigitHeightOfItsFont)
{
    struct Case {
        int digitHeight;
        QRect designed;
        QRect expected;
    };
    const Case cases[] = {
        {13, {384, 320, 99, 25}, {384, 320, 99, 25}},
        {16, {384, 320, 99, 25}, {473, 394, 122, 31}},    // 120 dpi
        {20, {0, 376, 44, 12}, {0, 578, 68, 18}},         // 144 dpi
        {11, {8, 88, 473, 209}, {7, 74, 400, 177}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaledToDigitHeight(c.designed, c.digitHeight), c.expected) << c.digitHeight;

    TStartForm form(CreateZipCtl, "");
    EXPECT_EQ(form.DigitHeight(), QFontMetrics(form.font()).size(Qt::TextSingleLine, "0").height());
}

TEST_F(StartWindow, ShowsItsTextsInTheirFontsAndColours)
{
    TStartForm form(CreateZipCtl, "");
    EXPECT_EQ(form.windowTitle(), "Orvandel");
    EXPECT_EQ(form.Label7->text(), NoScriptNotice);
    EXPECT_EQ(form.Label6->text(), SyntaxLine);
    EXPECT_EQ(form.Label8->text(), "Version 2.1");
    EXPECT_EQ(form.GroupBox1->title(), "About Orvandel");
    EXPECT_EQ(form.CbMakeScriptFile->text(), "Make Scriptfile");
    EXPECT_EQ(form.CbClose->text(), "Close");
    for (QLabel* contact : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5})
        EXPECT_FALSE(contact->text().isEmpty());
    EXPECT_TRUE(form.Label5->text().contains('@'));

    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pointSize(), 8);
    const int px16 = ScaledToDigitHeight(16, form.DigitHeight());
    EXPECT_TRUE(form.Label7->font().bold());
    EXPECT_EQ(form.Label7->font().pixelSize(), px16);
    EXPECT_TRUE(form.Label7->wordWrap());
    EXPECT_EQ(form.Label7->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(form.Label6->font().bold() && form.Label6->font().italic());
    EXPECT_EQ(form.Label6->font().pixelSize(), px16);
    EXPECT_EQ(form.Label8->font().family(), "Times New Roman");
    EXPECT_EQ(form.Label8->font().pixelSize(), ScaledToDigitHeight(9, form.DigitHeight()));
    EXPECT_NE(form.Label8->palette().color(QPalette::WindowText), form.palette().color(QPalette::WindowText));
}

// With the fonts found on this machine in place of the ones asked for, no text is cut off.
TEST_F(StartWindow, EveryTextFitsItsPart)
{
    TStartForm form(CreateZipCtl, "");
    const QRect notice = QFontMetrics(form.Label7->font())
                             .boundingRect(QRect(QPoint(), form.Label7->size()), Qt::TextWordWrap, form.Label7->text());
    EXPECT_LE(notice.height(), form.Label7->height()) << QFontInfo(form.Label7->font()).family().toStdString();
    for (QLabel* label : {form.Label6, form.Label1, form.Label2, form.Label3, form.Label4, form.Label5, form.Label8}) {
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString() << " in " << QFontInfo(label->font()).family().toStdString();
        EXPECT_LE(metrics.height(), label->height()) << label->objectName().toStdString();
    }
}

TEST_F(StartWindow, CarriesTheProgramIconAndTheExclamationPicture)
{
    TStartForm form(CreateZipCtl, "");
    const QIcon icon = form.windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}}));

    const QImage picture = form.Image1->pixmap().toImage();
    ASSERT_EQ(picture.size(), form.Image1->size());  // stretched to the part
    EXPECT_EQ(QColor(picture.pixel(0, 0)), QColor(192, 192, 192));
    EXPECT_EQ(QColor(picture.pixel(picture.width() / 2, picture.height() / 3)), QColor(Qt::red));
}

TEST_F(StartWindow, OpensWithTheFocusOnTheHelpTextAndTabsThroughTheButtons)
{
    TStartForm form(CreateZipCtl, "");
    Open(form);
    EXPECT_EQ(QApplication::focusWidget(), form.Memo1);

    const QWidget* order[] = {form.CbMakeScriptFile, form.CbClose, form.Memo1};
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form.CbClose);
}

TEST_F(StartWindow, CloseEndsTheProgram)
{
    TStartForm form(CreateZipCtl, "");
    Open(form);
    QTest::mouseClick(form.CbClose, Qt::LeftButton);
    ASSERT_TRUE(EndRequested());  // else the loop below would wait for ever
    EXPECT_EQ(QApplication::exec(), 0);  // the loop ends at its first turn
}

TEST_F(StartWindow, ClosingTheFrameEndsTheProgram)
{
    TStartForm form(CreateZipCtl, "");
    Open(form);
    EXPECT_TRUE(form.close());
    ASSERT_TRUE(EndRequested());
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(StartWindow, MakeScriptfileHidesThisWindowAndShowsTheEditor)
{
    TStartForm form(CreateZipCtl, "");
    TMakeScriptForm editor;
    form.SetEditor(&editor);
    Open(form);
    QTest::mouseClick(form.CbMakeScriptFile, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(editor.isVisible());
    EXPECT_FALSE(editor.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(EndRequested());
    EXPECT_TRUE(dialogs.NothingShown());
}

TEST_F(StartWindow, AfterAFailedBatchRunTheErrorBoxComesFirstThenTheWindowWithItsNotice)
{
    TStartForm form(CreateZipCtl, "/nonexistent-folder/daily.txt");
    EXPECT_EQ(dialogs.errors, std::vector<std::string> {"Kestrune: Invalid filename."});
    EXPECT_EQ(dialogs.windowsVisibleAtError, 0);
    ASSERT_FALSE(EndRequested());  // so start-up opens the window

    Open(form);
    EXPECT_TRUE(form.Label7->isVisible());
    EXPECT_EQ(form.Label7->text(), NoScriptNotice);
    EXPECT_EQ(QApplication::focusWidget(), form.Memo1);
}

}  // namespace
