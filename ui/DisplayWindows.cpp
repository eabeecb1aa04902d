#include "ui/Display.h"

#include <QString>

// The program loads the windows only where its window station has a visible desktop: the system's
// own platform draws there, unless a Qt platform is named outright.
std::optional<std::string> AnsweringPlatform()
{
    if (const QString named = qEnvironmentVariable("QT_QPA_PLATFORM"); !named.isEmpty())
        return named.toStdString();
    return "windows";
}
