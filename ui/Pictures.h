#pragma once

#include <QIcon>

// Makes the pictures embedded in this library available under ":/pictures/"; a static library's
// resources must be registered by hand. Safe to call more than once.
void RegisterPictures();

// The program's icon, a rubber date stamp, from 16 x 16 to 256 x 256 pixels.
QIcon ProgramIcon();
