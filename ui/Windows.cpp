#include "ui/Windows.h"

#include "frame/EndProgram.h"
#include "frame/FailureFrame.h"
#include "frame/LastResort.h"
#include "ui/Dialogs.h"
#include "ui/Pictures.h"
#include "ui/uFind.h"
#include "ui/uMakeScript.h"
#include "ui/uOrvandel.h"

#include <QApplication>
#include <QDir>
#include <QMetaObject>
#include <algorithm>
#include <memory>

void EndEventLoopOnRequest()
{
    SetEndAction([] {
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
}

int RunWithWindows(int argc, char** argv, const std::string& platform, const std::string& scriptPath, bool verbose,
                   const ZipCtlFactory& createZip)
{
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));  // the one found answering
    // Qt sees the program's name only: the arguments are ours, not options for Qt.
    int qtArgc = std::min(argc, 1);
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setDesktopFileName("orvandel");  // the menu entry installed with the program
    EndEventLoopOnRequest();
    const FailureReporter previous = SetFailureReporter(ErrorBoxReporter());

    std::unique_ptr<TStartForm> startForm;
    std::unique_ptr<TMakeScriptForm> editor;
    try {
        startForm = std::make_unique<TStartForm>(createZip, scriptPath, verbose);
        editor = std::make_unique<TMakeScriptForm>();
        startForm->SetEditor(editor.get());
    } catch (const std::exception& failure) {
        Dialogs().ShowError("Application Error", QString::fromStdString(LastResortText(failure, ModuleName(argc, argv))));
        SetFailureReporter(previous);
        return 1;
    }
    // After a successful batch run the end is already requested: no window needs to appear.
    if (!EndRequested())
        startForm->show();
    const int code = QApplication::exec();
    SetFailureReporter(previous);
    return startForm->BatchJobFailed() ? 1 : code;
}

int RunFindWindow(int argc, char** argv, const std::string& platform)
{
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
    int qtArgc = std::min(argc, 1);
    QApplication application(qtArgc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    QApplication::setWindowIcon(ProgramIcon());
    QGuiApplication::setDesktopFileName("orvandel");
    EndEventLoopOnRequest();
    const FailureReporter previous = SetFailureReporter(ErrorBoxReporter());
    TFindForm form(QDir::toNativeSeparators(QDir::currentPath()));
    form.show();
    const int code = QApplication::exec();
    SetFailureReporter(previous);
    return code;
}
