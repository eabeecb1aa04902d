#include "WindowTestSupport.h"
#include "frame/BatchJob.h"
#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "os/Paths.h"
#include "script/NumberRule.h"
#include "script/ScriptFile.h"
#include "ui/Dialogs.h"
#include "ui/WindowLook.h"
#include "ui/uFind.h"
#include "ui/uMakeScript.h"
#include "ui/uOrvandel.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextBlock>
#include <filesystem>
#include <gtest/gtest.h>

// Readable places in failure messages.
void PrintTo(const QRect& r, std::ostream* out)
{
    *out << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height();
}

namespace {

constexpr int ClosingLines = 6;

// Places and sizes at a digit height of 13 pixels, relative to each part's parent.
struct PartPlace {
    const char* name;
    QRect place;
};
const PartPlace ExpectedPlaces[] = {
    {"Image1", {16, 8, 33, 73}},      {"Label7", {56, 8, 376, 40}},   {"Label6", {56, 56, 339, 20}},
    {"GroupBox1", {8, 88, 473, 209}}, {"Memo1", {8, 32, 457, 169}},   {"Label1", {8, 304, 105, 17}},
    {"Label2", {8, 320, 105, 17}},    {"Label3", {8, 336, 105, 17}},  {"Label4", {24, 352, 89, 17}},
    {"Label5", {152, 360, 193, 17}},  {"Label8", {0, 376, 44, 12}},   {"CbMakeScriptFile", {384, 320, 99, 25}},
    {"CbClose", {384, 352, 97, 25}},  {"CbFind", {280, 320, 97, 25}},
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
        return QRect(qRound(designed.left() * ratio), qRound(designed.top() * ratio), qRound(designed.width() * ratio),
                     qRound(designed.height() * ratio));
    }
};

TEST_F(StartWindow, TheHelpTextGivesTheSyntaxTheButtonAndEverySettingInScriptOrder)
{
    TStartForm form(CreateZipCtl, "");
    const QString text = form.Memo1->toPlainText();
    EXPECT_TRUE(text.startsWith("Orvandel is a program")) << text.left(80).toStdString();
    EXPECT_TRUE(text.contains("Syntax: Orvandel \"Scriptfile\""));
    // It sends the user to a button that is there, under the name it gives.
    EXPECT_TRUE(text.contains("\"" + form.CbMakeScriptFile->text().remove('&') + "\"-button"));
    // The settings in the order of the script's lines, each with what it is for.
    qsizetype at = 0;
    for (const char* setting : {"Sourcepath - ", "Compression factor - ", "Destname - ", "Destpath - ", "Position - ",
                                "Period - ", "Days - ", "Delete - "}) {
        const qsizetype found = text.indexOf(setting, at);
        EXPECT_GT(found, at) << setting;
        at = std::max(at, found);
    }
    // The examples name archives the way a run names them.
    for (const char* example : {"File_yyyy_MM_dd.zip", "yyyy_MM_dd_File.zip", "File_yyyy_MM.zip", "File_yyyy.zip"})
        EXPECT_TRUE(text.contains(example)) << example;
}

// The help text's sample scripts: the eight lines after each header and its empty line.
std::vector<QStringList> SampleScripts(const QString& helpText)
{
    const QStringList lines = helpText.split('\n');
    std::vector<QStringList> samples;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].endsWith("(this is the name of my scriptfile)"))
            samples.push_back(lines.mid(i + 2, 8));
    return samples;
}

// What a user sees here: folders written as on this system, and scripts a run accepts, the
// monthly job zipping what the daily one stored, the yearly job what the monthly one stored.
TEST_F(StartWindow, TheSampleScriptsAreScriptsOfThisSystem)
{
    TStartForm form(CreateZipCtl, "");
    const auto samples = SampleScripts(form.Memo1->toPlainText());
    ASSERT_EQ(samples.size(), 3u);
    std::vector<TScriptSettings> scripts;
    for (const QStringList& sample : samples) {
        ASSERT_EQ(sample.size(), 8) << sample.join(" | ").toStdString();
        const std::string shown = sample.join(" | ").toStdString();
        TScriptSettings script;
        ASSERT_NO_THROW(script = ParseScript((sample.join("\r\n") + "\r\n").toStdString())) << shown;
        const char otherSeparator = os::Separator() == "/" ? '\\' : '/';
        for (const std::string& folder : {script.Sourcepath, script.Destpath}) {
            EXPECT_TRUE(std::filesystem::path(folder).is_absolute() && folder.ends_with(os::Separator())) << folder;
            EXPECT_EQ(folder.find(otherSeparator), std::string::npos) << folder;
            EXPECT_EQ(folder.find('*'), std::string::npos) << folder;
        }
        EXPECT_GE(script.CompressionFactor, 0) << shown;
        EXPECT_LE(script.CompressionFactor, 9) << shown;
        EXPECT_TRUE(script.Position == "Before" || script.Position == "After") << shown;
        EXPECT_TRUE(script.Period == "Day" || script.Period == "Month" || script.Period == "Year") << shown;
        EXPECT_TRUE(ParseWholeNumber(script.Days).has_value()) << shown;
        EXPECT_TRUE(script.Delete == "Delete" || script.Delete == "Leave") << shown;
        scripts.push_back(script);
    }
    EXPECT_EQ(scripts[1].Sourcepath, scripts[0].Destpath);
    EXPECT_EQ(scripts[2].Sourcepath, scripts[1].Destpath);
}

TEST_F(StartWindow, TheHelpTextEndsWithSixClosingLines)
{
    TStartForm form(CreateZipCtl, "");
    QStringList lines;
    for (QTextBlock block = form.Memo1->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    ASSERT_GT(lines.size(), ClosingLines);
    const qsizetype first = lines.size() - ClosingLines;
    // Three lines asking for reports through the project's issue tracker, an empty line, a greeting
    // and who signs.
    for (int i : {0, 1, 2, 4})
        EXPECT_FALSE(lines[first + i].trimmed().isEmpty()) << "closing line " << i + 1;
    EXPECT_EQ(lines[first + 3], "");
    EXPECT_TRUE(lines.mid(first, 3).join(' ').contains("the project's issue tracker"));
    EXPECT_EQ(lines[first + 5], "The Orvandel developers");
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
    EXPECT_TRUE(memo.document()->firstBlock().text().startsWith("Orvandel is a program"));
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
        {16, {384, 320, 99, 25}, {473, 394, 122, 31}},  // 120 dpi
        {20, {0, 376, 44, 12}, {0, 578, 68, 18}},  // 144 dpi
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
    // The project's own lines, where the program once named a person, a street and an address.
    const QLabel* contact[] = {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5};
#ifdef _WIN32
    const char* manual = "README.txt";  // lies beside the program
#else
    const char* manual = "man Orvandel";
#endif
    const std::string expected[] = {"The Orvandel project", "Dated Zip archives", "for logs and journals", "MIT licence",
                                    std::string("Help: Orvandel --help, ") + manual};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(contact[i]->text().toStdString(), expected[i]);

    EXPECT_EQ(form.font().family(), "MS Sans Serif");
    EXPECT_EQ(form.font().pointSize(), 8);
    EXPECT_TRUE(form.Label7->font().bold());
    EXPECT_TRUE(form.Label7->wordWrap());
    EXPECT_TRUE(form.Label6->font().bold() && form.Label6->font().italic());
    EXPECT_EQ(form.Label8->font().family(), "Times New Roman");
}

// The colour a label's text is drawn in: the pixel that differs most from the window's face.
QColor DrawnTextColour(QWidget& window, QLabel& label)
{
    const QImage image = window.grab(label.geometry()).toImage();
    const QColor face = window.palette().color(QPalette::Window);
    QColor farthest = face;
    int distance = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int d = std::abs(pixel.red() - face.red()) + std::abs(pixel.green() - face.green()) +
                          std::abs(pixel.blue() - face.blue());
            if (d > distance) {
                distance = d;
                farthest = pixel;
            }
        }
    return farthest;
}

TEST_F(StartWindow, DrawsTheNoticeInRedAndTheVersionInInactiveCaptionGray)
{
    TStartForm form(CreateZipCtl, "");
    Open(form);
    EXPECT_EQ(DrawnTextColour(form, *form.Label7), QColor(Qt::red));
    const QColor version = DrawnTextColour(form, *form.Label8);
    const QColor gray(128, 128, 128);
    // Small text is smoothed: its darkest pixel comes close to the text colour, never darker.
    EXPECT_LE(std::abs(version.red() - gray.red()) + std::abs(version.green() - gray.green()) +
                  std::abs(version.blue() - gray.blue()),
              3 * 24)
        << version.name().toStdString();
    EXPECT_GE(version.lightness(), gray.lightness());
}

// Where a label draws its text, in the font it is drawn with.
QRect TextPlace(const QLabel& label)
{
    const QFontMetrics metrics(label.font());
    const QSize needed = label.wordWrap()
                             ? metrics.boundingRect(QRect(QPoint(), label.size()), Qt::TextWordWrap, label.text()).size()
                             : metrics.size(Qt::TextSingleLine, label.text());
    return QStyle::alignedRect(label.layoutDirection(), label.alignment(), needed, label.geometry());
}

// The pixels a label's text inks: a line of text leaves room above and below its letters.
QRect InkPlace(const QLabel& label)
{
    if (label.wordWrap())
        return TextPlace(label);
    const QFontMetrics metrics(label.font());
    return metrics.tightBoundingRect(label.text()).translated(TextPlace(label).topLeft() + QPoint(0, metrics.ascent()));
}

// With the fonts found on this machine in place of the ones asked for, every label's text fits
// its part, measured in the font it is drawn with, and inks nothing of another part or text.
TEST_F(StartWindow, EveryLabelOfBothWindowsFitsItsPart)
{
    TStartForm start(CreateZipCtl, "");
    TMakeScriptForm editor;
    for (QWidget* window : std::initializer_list<QWidget*> {&start, &editor}) {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;  // a picture
            const std::string what =
                label->text().left(24).toStdString() + " in " + QFontInfo(label->font()).family().toStdString();
            EXPECT_TRUE(label->geometry().contains(TextPlace(*label))) << what;
            const QRect text = InkPlace(*label);
            EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry())) << what;
            for (QWidget* other : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other == label || !other->isVisibleTo(window))
                    continue;
                const auto* otherLabel = qobject_cast<QLabel*>(other);
                const QRect place = otherLabel && !otherLabel->text().isEmpty() ? InkPlace(*otherLabel) : other->geometry();
                EXPECT_FALSE(text.intersects(place))
                    << what << " runs into " << other->objectName().toStdString() << " " << other->metaObject()->className();
            }
        }
    }
}

// The parts of a window the keyboard can reach.
QList<QWidget*> FocusableParts(const QWidget& window)
{
    QList<QWidget*> parts = window.findChildren<QWidget*>();
    parts.removeIf([](const QWidget* part) { return part->focusPolicy() == Qt::NoFocus; });
    return parts;
}

std::string Described(const QWidget& part)
{
    return std::string(part.metaObject()->className()) + " \"" + part.objectName().toStdString() + "\" " +
           part.toolTip().left(32).toStdString();
}

// A screen reader tells every part the keyboard reaches by a name, and no two alike.
TEST_F(StartWindow, EveryFocusablePartOfBothWindowsHasANameOfItsOwn)
{
    TStartForm start(CreateZipCtl, "");
    TMakeScriptForm editor;
    for (const QWidget* window : std::initializer_list<const QWidget*> {&start, &editor}) {
        QStringList names;
        for (QWidget* part : FocusableParts(*window)) {
            const QAccessibleInterface* told = QAccessible::queryAccessibleInterface(part);
            ASSERT_NE(told, nullptr) << Described(*part);
            const QString name = told->text(QAccessible::Name);
            EXPECT_FALSE(part->accessibleName().isEmpty()) << Described(*part);
            EXPECT_EQ(name.toStdString(), part->accessibleName().toStdString()) << Described(*part);
            names << name;
        }
        EXPECT_GE(names.size(), 3) << window->windowTitle().toStdString();
        QStringList distinct = names;
        distinct.removeDuplicates();
        EXPECT_EQ(distinct.size(), names.size()) << names.join(", ").toStdString();
    }
    EXPECT_EQ(editor.CbBrowseSource->accessibleName().toStdString(), "Browse for the Source Path");
    EXPECT_EQ(editor.CbBrowseDest->accessibleName().toStdString(), "Browse for the Destination Path");
}

// A label stands beside an input when their rows meet and the input begins at most a digit's
// height to its right; the label is then the input's buddy, and names it as it reads.
TEST_F(StartWindow, EveryLabelBesideAnInputIsItsBuddy)
{
    TStartForm start(CreateZipCtl, "");
    TMakeScriptForm editor;
    QStringList labelsBeside;
    for (const QWidget* window : std::initializer_list<const QWidget*> {&start, &editor}) {
        const int digitHeight = DigitHeight(window->font());
        const QList<QWidget*> inputs = FocusableParts(*window);
        for (const QLabel* label : window->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            const QRect place = label->geometry();
            for (QWidget* input : inputs) {
                const QRect other = input->geometry();
                const int gap = other.left() - place.right() - 1;
                const bool rowsMeet = other.top() <= place.bottom() && place.top() <= other.bottom();
                if (input->parentWidget() != window || !rowsMeet || gap < 0 || gap > digitHeight)
                    continue;
                labelsBeside << label->text();
                EXPECT_EQ(label->buddy(), input) << label->text().toStdString() << " beside " << Described(*input);
                EXPECT_EQ((input->accessibleName() + ":").toStdString(), label->text().toStdString()) << Described(*input);
            }
        }
    }
    EXPECT_EQ(labelsBeside.join(", ").toStdString(),
              "Source Path:, Compression Rate:, Destination Name:, Destination Path:, Number of Days:");
}

TEST_F(StartWindow, CarriesTheProgramIconAndTheExclamationPicture)
{
    TStartForm form(CreateZipCtl, "");
    const QIcon icon = form.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 64, 128, 256}) {
        EXPECT_EQ(icon.actualSize(QSize(size, size)), QSize(size, size));
        // Drawn at that size, not stretched: the stamp's knob is red near the top middle.
        const QImage drawn = icon.pixmap(QSize(size, size), 1.0).toImage();
        EXPECT_EQ(drawn.pixelColor(size / 2, size / 6), QColor(Qt::red)) << size;
    }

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

    const QWidget* order[] = {form.CbMakeScriptFile, form.CbClose, form.CbFind, form.Memo1};
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), form.CbFind);
}

TEST_F(StartWindow, EnterPressesTheFocusedButton)
{
    for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
        TStartForm form(CreateZipCtl, "");
        TMakeScriptForm editor;
        form.SetEditor(&editor);
        Open(form);
        QTest::keyClick(form.Memo1, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), form.CbMakeScriptFile);
        QTest::keyClick(form.CbMakeScriptFile, enter);
        EXPECT_TRUE(editor.isVisible());
        EXPECT_FALSE(EndRequested());

        Open(form);
        form.CbClose->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form.CbClose, enter);
        EXPECT_TRUE(EndRequested());
        ResetEndRequest();
    }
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

TEST_F(StartWindow, FindJournalOpensTheFindWindowBesideThisOneFromTheKeyboard)
{
    TStartForm form(CreateZipCtl, "");
    Open(form);
    form.CbFind->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.CbFind, Qt::Key_Space);
    ASSERT_NE(form.Finder(), nullptr);
    EXPECT_TRUE(form.Finder()->isVisible());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.Finder()->FolderEdit->text(), QDir::toNativeSeparators(QDir::currentPath()));
    EXPECT_FALSE(EndRequested());
    EXPECT_TRUE(dialogs.NothingShown());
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
