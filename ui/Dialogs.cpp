#include "ui/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>

namespace {

IDialogs* current = nullptr;

// A message box is a dialog with a caption and a close button only, wide enough for the desktop
// to show its whole caption beside the icon and the close button of its title bar.
void SetUpBox(QMessageBox& box)
{
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Title bars mostly use a bold font, often larger than the window font.
    QFont title = box.font();
    title.setBold(true);
    title.setPointSizeF(title.pointSizeF() * 1.25);
    const QFontMetrics metrics(title);
    const int buttons = 6 * metrics.height();  // the icon, the close button, their margins
    const int width = metrics.horizontalAdvance(box.windowTitle()) + buttons;
    // The box sizes itself to its contents; a spacer across its grid holds it at that width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// Qt's file dialog keeps its history and view in the user's settings; this program keeps no
// state between runs, so those settings go to a place where nothing can be written.
void KeepNoSettings()
{
    [[maybe_unused]] static const bool once = [] {
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, "/dev/null");
        return true;
    }();
}

void CentreOnScreen(QWidget& box)
{
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
}

// "Textfile|*.txt|All|*" becomes Qt's "Textfile (*.txt);;All (*)".
QString QtFilter(const QString& filter)
{
    const QStringList parts = filter.split('|');
    QStringList pairs;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        pairs << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return pairs.join(";;");
}

}  // namespace

QString FolderToSaveIn(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable() ? folder : QDir::homePath();
}

IDialogs& Dialogs()
{
    static QtDialogs qtDialogs;
    return current ? *current : qtDialogs;
}

IDialogs* SetDialogs(IDialogs* dialogs)
{
    return std::exchange(current, dialogs);
}

void QtDialogs::ShowError(const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    SetUpBox(box);
    box.exec();
}

void QtDialogs::ShowInformation(const QString& text)
{
    QMessageBox box(QMessageBox::Information, "Information", text, QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    SetUpBox(box);
    CentreOnScreen(box);
    box.exec();
}

bool QtDialogs::Confirm(const QString& text)
{
    QMessageBox box(QMessageBox::Question, "Confirm", text);
    QPushButton* yes = box.addButton("&Yes", QMessageBox::YesRole);
    QPushButton* no = box.addButton("&No", QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    SetUpBox(box);
    CentreOnScreen(box);
    box.exec();
    return box.clickedButton() == yes;
}

std::optional<QString> QtDialogs::RunSaveDialog(QWidget* parent, const SaveDialogOptions& options)
{
    KeepNoSettings();
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !options.confirmOverwrite);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!options.initialFolder.isEmpty())
        dialog.setDirectory(options.initialFolder);
    if (!options.filter.isEmpty())
        dialog.setNameFilter(QtFilter(options.filter));
    dialog.setDefaultSuffix(options.defaultSuffix);
    dialog.selectFile(options.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> QtDialogs::RunFolderDialog(QWidget* parent, const QString& caption, const QString& initialFolder)
{
    KeepNoSettings();
    QFileDialog dialog(parent, caption, initialFolder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void QtDialogs::Beep()
{
    QApplication::beep();
}

FailureReporter ErrorBoxReporter()
{
    return [](const std::string& text) { Dialogs().ShowError(ApplicationTitle, QString::fromStdString(text)); };
}
