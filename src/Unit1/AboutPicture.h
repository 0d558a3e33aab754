#pragma once

#include <QPixmap>

namespace telmora {

// The 129 x 129 picture of the about tab, drawn here on a transparent ground.
QPixmap AboutPicture();

}  // namespace telmora
