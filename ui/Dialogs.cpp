#include "ui/Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {

IDialogs* current = nullptr;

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
    box.exec();
}

void QtDialogs::ShowInformation(const QString& text)
{
    QMessageBox box(QMessageBox::Information, "Information", text, QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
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
    CentreOnScreen(box);
    box.exec();
    return box.clickedButton() == yes;
}

std::optional<QString> QtDialogs::RunSaveDialog(QWidget* parent, const SaveDialogOptions& options)
{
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

void QtDialogs::Beep()
{
    QApplication::beep();
}

FailureReporter ErrorBoxReporter()
{
    return [](const std::string& text) { Dialogs().ShowError(ApplicationTitle, QString::fromStdString(text)); };
}
