#include "ui/Pictures.h"

#include <QSize>

// Outside any namespace: the resource initialiser is declared where it is used.
static int RegisterResources()
{
    Q_INIT_RESOURCE(Resources);
    return 0;
}

void RegisterPictures()
{
    [[maybe_unused]] static const int once = RegisterResources();
}

QIcon ProgramIcon()
{
    RegisterPictures();
    QIcon icon;
    icon.addFile(":/pictures/Orvandel-16.png", QSize(16, 16));
    icon.addFile(":/pictures/Orvandel-32.png", QSize(32, 32));
    return icon;
}
