#include "ui/Dialogs.h"

#include "WindowTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `look` on the modal box or dialog that `open` shows, then closes it.
void WhileShown(const std::function<void()>& open, const std::function<void(QWidget&)>& look)
{
    bool looked = false;
    QTimer::singleShot(0, [&] {
        QWidget* shown = QApplication::activeModalWidget();
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        look(*shown);
        looked = true;
        if (auto* box = qobject_cast<QMessageBox*>(shown))
            box->buttons().constFirst()->click();
        else if (auto* dialog = qobject_cast<QDialog*>(shown))
            dialog->done(QDialog::Accepted);
    });
    open();
    EXPECT_TRUE(looked);
}

// A title bar holds the window's icon, its caption and up to three buttons; its font is mostly
// bold, and often larger than the window text.
int WidthForWholeCaption(const QWidget& box)
{
    QFont title = box.font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.2);
    const QFontMetrics metrics(title);
    const int button = metrics.height() + 6;
    return metrics.horizontalAdvance(box.windowTitle()) + 4 * button;
}

TEST(MessageBoxes, ShowTheirCaptionWholeWithoutMinimiseOrMaximise)
{
    QtDialogs dialogs;
    const std::vector<std::pair<const char*, std::function<void()>>> boxes = {
        {"Kestrune", [&] { dialogs.ShowError("Kestrune", "Invalid filename."); }},
        {"Information", [&] { dialogs.ShowInformation("Saved."); }},
        {"Confirm", [&] { dialogs.Confirm("Sure?"); }},
    };
    for (const auto& [caption, open] : boxes)
        WhileShown(open, [caption = caption](QWidget& box) {
            EXPECT_EQ(box.windowTitle(), caption);
            EXPECT_GE(box.width(), WidthForWholeCaption(box)) << caption;
            const Qt::WindowFlags flags = box.windowHandle()->flags();
            EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint) << caption;
            EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint) << caption;
            // Without this hint the desktop adds the buttons it likes.
            EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << caption;
            EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << caption;
        });
}

// The test run points the user's configuration folder at a scratch one (see UiTestMain).
TEST(FileDialogs, LeaveNoSettingsBehind)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(config.isEmpty());
    ScratchFolder folder;
    QtDialogs dialogs;
    SaveDialogOptions options;
    options.fileName = QString::fromStdString(folder / "script.txt");
    std::optional<QString> chosen;
    WhileShown([&] { chosen = dialogs.RunSaveDialog(nullptr, options); },
               [](QWidget& dialog) { EXPECT_NE(qobject_cast<QFileDialog*>(&dialog), nullptr); });
    EXPECT_EQ(chosen, options.fileName);

    QStringList written;
    for (QDirIterator it(config, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        written << it.next();
    EXPECT_TRUE(written.isEmpty()) << written.join(", ").toStdString();
}

}  // namespace
