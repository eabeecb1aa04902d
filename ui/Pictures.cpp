#include "ui/Pictures.h"

#include <QSize>
#include <QString>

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
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/pictures/Orvandel-%1.png").arg(size), QSize(size, size));
    return icon;
}
