// The application icon: one 32 x 32 picture in 16 colours, and that same picture enlarged
// pixel for pixel for high-DPI trays and the icon theme.
#pragma once

#include <QIcon>
#include <QImage>

namespace kel {

// The picture at `size` pixels: whole-number enlargements repeat each pixel, so the picture
// stays sharp and keeps its colours; other sizes are scaled smoothly.
QImage iconPicture(const QImage& picture32, int size);

// The tray's icon: the 32 x 32 picture, plus 64, 96 and 128 for trays that draw larger.
QIcon applicationIcon();

} // namespace kel
