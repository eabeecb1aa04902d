#pragma once

#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A scratch folder of Qt's, removed with everything in it at the end of a test.
class ScratchFolder {
public:
    std::filesystem::path Path() const { return folder_.path().toStdString(); }
    std::string operator/(const std::string& name) const { return folder_.filePath(QString::fromStdString(name)).toStdString(); }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const QString path = folder_.filePath(QString::fromStdString(name));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path.toStdString();
    }

private:
    QTemporaryDir folder_;
};

// `path` with the system's separators, as the windows show and store a path.
inline std::string NativePath(const std::string& path)
{
    return QDir::toNativeSeparators(QString::fromStdString(path)).toStdString();
}

inline std::string FileBytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Answers the windows' dialogs as the test says and remembers what was shown.
class AnsweringDialogs : public IDialogs {
public:
    void ShowError(const QString& caption, const QString& text) override
    {
        errors.push_back((caption + ": " + text).toStdString());
        windowsVisibleAtError = VisibleWindows();
    }
    void ShowInformation(const QString& text) override { informations.push_back(text.toStdString()); }
    bool Confirm(const QString& text) override
    {
        confirmations.push_back(text.toStdString());
        return confirmAnswer;
    }
    std::optional<QString> RunSaveDialog(QWidget*, const SaveDialogOptions& options) override
    {
        offered.push_back(options);
        if (saveAnswers.empty())
            return std::nullopt;
        const auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    std::optional<QString> RunFolderDialog(QWidget*, const QString& caption, const QString&) override
    {
        folderCaptions.push_back(caption.toStdString());
        if (folderAnswers.empty())
            return std::nullopt;
        const auto answer = folderAnswers.front();
        folderAnswers.pop_front();
        return answer;
    }
    void Beep() override { ++beeps; }

    void AnswerSave(const std::string& path) { saveAnswers.push_back(QString::fromStdString(path)); }
    void CancelSave() { saveAnswers.push_back(std::nullopt); }
    bool NothingShown() const { return errors.empty() && informations.empty() && confirmations.empty(); }

    static int VisibleWindows()
    {
        int visible = 0;
        for (QWidget* window : QApplication::topLevelWidgets())
            visible += window->isVisible();
        return visible;
    }

    std::vector<std::string> errors;
    std::vector<std::string> informations;
    std::vector<std::string> confirmations;
    std::vector<SaveDialogOptions> offered;
    std::deque<std::optional<QString>> saveAnswers;
    std::vector<std::string> folderCaptions;
    std::deque<std::optional<QString>> folderAnswers;  // what the folder dialogs answer, in turn
    bool confirmAnswer = false;
    int beeps = 0;
    int windowsVisibleAtError = -1;
};

// A test of the windows: dialogs answered by the test, failures shown in its error boxes as at
// start-up, and no end of the program requested yet.
class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetEndRequest();
        previousDialogs_ = SetDialogs(&dialogs);
        previousReporter_ = SetFailureReporter(ErrorBoxReporter());
    }
    void TearDown() override
    {
        SetDialogs(previousDialogs_);
        SetFailureReporter(previousReporter_);
        ResetEndRequest();
    }

    AnsweringDialogs dialogs;

private:
    IDialogs* previousDialogs_ = nullptr;
    FailureReporter previousReporter_;
};
