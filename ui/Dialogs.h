#pragma once

#include "frame/FailureFrame.h"

#include <QString>
#include <optional>

class QWidget;

// The settings of a Save dialog that exist on this platform.
struct SaveDialogOptions {
    QString fileName;  // offered file name
    QString filter;  // "Textfile|*.txt": description and pattern pairs
    QString defaultSuffix;  // appended to a name typed without one
    QString initialFolder;  // empty: the dialog's own choice
    bool showReadOnly = false;  // the read-only check box
    bool validateName = true;  // refuse names the file system cannot take
    bool confirmOverwrite = true;
};

// Message boxes, file dialogs and the beep, behind one interface so that tests can answer them.
class IDialogs {
public:
    virtual ~IDialogs() = default;
    // A modal box with the stop icon and an OK button.
    virtual void ShowError(const QString& caption, const QString& text) = 0;
    // "Information", the information icon and OK; centred on the screen.
    virtual void ShowInformation(const QString& text) = 0;
    // "Confirm", the question icon, "&Yes" and "&No"; true for Yes. Centred on the screen.
    virtual bool Confirm(const QString& text) = 0;
    // A Save dialog; the chosen path, or nothing when it was cancelled.
    virtual std::optional<QString> RunSaveDialog(QWidget* parent, const SaveDialogOptions& options) = 0;
    // A dialog that chooses a folder, captioned `caption`, opening at `initialFolder`; the chosen
    // folder, or nothing when it was cancelled.
    virtual std::optional<QString> RunFolderDialog(QWidget* parent, const QString& caption, const QString& initialFolder) = 0;
    virtual void Beep() = 0;
};

// `folder` when the user may create files in it, else the user's home folder: a Save dialog that
// opens where nothing can be saved only makes the user look for another place.
QString FolderToSaveIn(const QString& folder);

// The dialogs in use; the Qt ones unless a test has put its own in place.
IDialogs& Dialogs();
// Puts `dialogs` in place (nullptr: the Qt ones again); returns the previous one.
IDialogs* SetDialogs(IDialogs* dialogs);

class QtDialogs : public IDialogs {
public:
    void ShowError(const QString& caption, const QString& text) override;
    void ShowInformation(const QString& text) override;
    bool Confirm(const QString& text) override;
    std::optional<QString> RunSaveDialog(QWidget* parent, const SaveDialogOptions& options) override;
    std::optional<QString> RunFolderDialog(QWidget* parent, const QString& caption, const QString& initialFolder) override;
    void Beep() override;
};

// Shows failures in the error box captioned with the application title.
FailureReporter ErrorBoxReporter();
