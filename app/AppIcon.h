// The application icon: the tray's picture at each size a tray or a window may ask for, made
// at build time (app/IconPicture.h) and embedded as pixels, so that nothing is decoded,
// looked up in a plugin or scaled when the program starts.
#pragma once

#include <QIcon>

#include <cstdint>
#include <span>

namespace kel {

// One embedded picture: size x size pixels, row by row, each 0xAARRGGBB (QImage's ARGB32).
struct Picture {
    int size;
    const std::uint32_t* argb;
};

// The tray's pictures, smallest first (generated at build time from resources/kelvarin.xpm).
std::span<const Picture> trayPictures();

// The tray's icon, over those pictures: a pixmap is made only for a size asked for.
QIcon applicationIcon();

} // namespace kel
