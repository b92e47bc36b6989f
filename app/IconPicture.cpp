#include "app/IconPicture.h"

namespace kel {

QImage iconPicture(const QImage& picture32, int size) {
    const int base = picture32.width();
    const Qt::TransformationMode mode =
        size % base == 0 ? Qt::FastTransformation : Qt::SmoothTransformation;
    if (size == base)
        return picture32;
    return picture32.convertToFormat(QImage::Format_ARGB32)
        .scaled(size, size, Qt::IgnoreAspectRatio, mode);
}

QImage trayPicture(const QImage& picture32, int size) {
    const int base = picture32.width();
    const int enlarged = std::max(1, (size + base - 1) / base) * base;
    const QImage source = iconPicture(picture32, enlarged);
    if (enlarged == size)
        return source.convertToFormat(QImage::Format_ARGB32);
    // An icon's pixmaps are premultiplied, and so is what they are scaled in.
    return source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace kel
