/*
 * Loads the picture built in as a Qt resource and hands it to a QIcon together with its enlarged
 * copies.
 */
#include "app/AppIcon.h"

#include <QPixmap>

namespace kel {

QImage iconPicture(const QImage& picture32, int size) {
    const int base = picture32.width();
    // 64 % 32 is 0, so pixels repeat; 48 % 32 is 16, so it is smoothed.
    const Qt::TransformationMode mode =
        size % base == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    if (size == base)
        return picture32;
    return picture32.convertToFormat(QImage::Format_ARGB32)
        .scaled(size, size, Qt::IgnoreAspectRatio, mode);
}

QIcon applicationIcon() {
    const QImage picture(QStringLiteral(":/kelvarin.xpm"));
    QIcon icon(QPixmap::fromImage(picture));
    for (int size : {64, 96, 128})
        icon.addPixmap(QPixmap::fromImage(iconPicture(picture, size)));
    return icon;
}

} // namespace kel
