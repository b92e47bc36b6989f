// Build step: the application icon for the desktop's icon theme. Sizes up to the tray's own
// picture (32 x 32, 16 colours) come from that picture, so small icons look exactly like the
// tray; larger sizes are rendered from the drawing of the same clipboard, smooth at any size.
// Writes OUT/hicolor/NxN/apps/ID.png for each SIZE and the drawing itself as
// OUT/hicolor/scalable/apps/ID.svg. Each PNG is ready-made for its size: nothing needs to
// scale it again.
//
//   kelvarin-icons ID PICTURE.xpm DRAWING.svg OUT SIZE...
#include "app/AppIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

namespace {

QImage rendered(QSvgRenderer& drawing, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    drawing.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool copyFile(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    return QFile::copy(from, to);
}

int fail(const char* what, const QString& path) {
    std::fprintf(stderr, "kelvarin-icons: cannot %s %s\n", what, qPrintable(path));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fputs("usage: kelvarin-icons ID PICTURE.xpm DRAWING.svg OUT SIZE...\n", stderr);
        return 1;
    }
    const QString id = QString::fromLocal8Bit(argv[1]);
    const QString picturePath = QString::fromLocal8Bit(argv[2]);
    const QString drawingPath = QString::fromLocal8Bit(argv[3]);
    const QString out = QString::fromLocal8Bit(argv[4]) + QStringLiteral("/hicolor/");

    const QImage picture = QImage(picturePath).convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull())
        return fail("read", picturePath);
    QSvgRenderer drawing(drawingPath);
    if (!drawing.isValid())
        return fail("read", drawingPath);

    for (int i = 5; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0)
            return fail("make an icon of size", QString::fromLocal8Bit(argv[i]));
        const QImage icon =
            size <= picture.width() ? kel::iconPicture(picture, size) : rendered(drawing, size);
        const QString path = out + QStringLiteral("%1x%1/apps/%2.png").arg(size).arg(id);
        QDir().mkpath(QFileInfo(path).path());
        if (!icon.save(path, "PNG"))
            return fail("write", path);
    }
    const QString scalable = out + QStringLiteral("scalable/apps/%1.svg").arg(id);
    if (!copyFile(drawingPath, scalable))
        return fail("write", scalable);
    return 0;
}
