// Build step: the application icon for the desktop's icon theme. Sizes up to the tray's own
// picture (32 x 32, 16 colours) come from that picture, so small icons look exactly like the
// tray; larger sizes are rendered from the drawing of the same clipboard, smooth at any size.
// Writes OUT/hicolor/NxN/apps/ID.png for each SIZE and the drawing itself as
// OUT/hicolor/scalable/apps/ID.svg. Each PNG is ready-made for its size: nothing needs to
// scale it again.
//
//   kelvarin-icons ID PICTURE.xpm DRAWING.svg OUT SIZE...
//
// The tray's own icon is the picture alone (enlarged pixel for pixel for high-DPI trays), at
// each SIZE a tray or a window may ask for, written as C++ pixels for the program to embed
// (app/AppIcon.h):
//
//   kelvarin-icons --tray-pictures PICTURE.xpm OUT.cpp SIZE...
#include "app/IconPicture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

int trayPictures(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: kelvarin-icons --tray-pictures PICTURE.xpm OUT.cpp SIZE...\n", stderr);
        return 1;
    }
    const QString picturePath = QString::fromLocal8Bit(argv[2]);
    const QString outPath = QString::fromLocal8Bit(argv[3]);
    const QImage picture = QImage(picturePath).convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull())
        return fail("read", picturePath);
    QByteArray text = "// Made by kelvarin-icons from " +
                      QFileInfo(picturePath).fileName().toUtf8() +
                      ": the tray's pictures, ready to show.\n#include \"app/AppIcon.h\"\n\n"
                      "namespace {\n";
    QByteArray table = "const kel::Picture pictures[] = {\n";
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0)
            return fail("make a picture of size", QString::fromLocal8Bit(argv[i]));
        const QImage image = kel::trayPicture(picture, size);
        text += "const std::uint32_t picture" + QByteArray::number(size) + "[] = {";
        for (int y = 0; y < size; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            text += "\n   ";
            for (int x = 0; x < size; ++x)
                text += " 0x" + QByteArray::number(row[x], 16).rightJustified(8, '0') + "u,";
        }
        text += "\n};\n";
        table +=
            "    {" + QByteArray::number(size) + ", picture" + QByteArray::number(size) + "},\n";
    }
    text += table + "};\n} // namespace\n\nstd::span<const kel::Picture> kel::trayPictures() { "
                    "return pictures; }\n";
    QDir().mkpath(QFileInfo(outPath).path());
    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
        return fail("write", outPath);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--tray-pictures") == 0)
        return trayPictures(argc, argv);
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
