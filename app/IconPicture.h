// The tray's picture at other sizes: one 32 x 32 picture in 16 colours, kept sharp where it
// is enlarged. Used at build time, where every size the program shows is made once.
#pragma once

#include <QImage>

namespace kel {

// The picture at `size` pixels for the icon theme. Whole-number enlargements repeat each
// pixel, so the picture stays sharp and keeps its colours; other sizes are scaled smoothly.
QImage iconPicture(const QImage& picture32, int size);

// The picture as the tray shows it at `size`: a whole-number enlargement where the size is
// one, else the smallest enlargement above the size (the picture itself below 32) scaled
// down smoothly, as an icon of the picture and its enlargements scales when it is drawn.
QImage trayPicture(const QImage& picture32, int size);

} // namespace kel
