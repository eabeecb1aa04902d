#include "frame/EndProgram.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

bool endRequested = false;

}  // namespace

void EndProgram()
{
    endRequested = true;
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool EndRequested()
{
    return endRequested;
}

void ResetEndRequest()
{
    endRequested = false;
}
