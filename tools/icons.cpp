// Build step: the application icon for the desktop's icon theme, from the one 32 x 32
// picture the tray shows. Writes OUT/hicolor/NxN/apps/kelvarin.png for each size and
// OUT/hicolor/scalable/apps/kelvarin.svg, the same picture drawn pixel by pixel.
//
//   kelvarin-icons PICTURE.xpm OUT
#include "app/AppIcon.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTextStream>

#include <cstdio>

namespace {

// Draws the picture as rectangles one pixel high. A row of red, red, clear gives one rectangle at
// x 0 of width 2 and nothing for the clear pixel.
QString svgOf(const QImage& picture) {
    QString svg;
    QTextStream out(&svg);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << picture.width() << "\" height=\""
        << picture.height() << "\" viewBox=\"0 0 " << picture.width() << ' ' << picture.height()
        << "\" shape-rendering=\"crispEdges\">\n";
    // One rectangle per run of equal pixels in a row.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width();) {
            const QRgb c = picture.pixel(x, y);
            int end = x + 1;
            // `end` starts one past `x`, so each run is at least one pixel long and the loop
            // always moves on.
            while (end < picture.width() && picture.pixel(end, y) == c)
                ++end;
            // Fully transparent runs are left out, so the background shows through.
            if (qAlpha(c) != 0)
                out << "  <rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x
                    << "\" height=\"1\" fill=\"" << QColor(c).name() << "\"/>\n";
            x = end;
        }
    }
    out << "</svg>\n";
    return svg;
}

bool write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // QFile buffers its writes, so a full disk may show only at the flush; its result counts too.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() &&
           f.flush();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kelvarin-icons PICTURE.xpm OUT\n", stderr);
        return 1;
    }
    const QImage picture =
        QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_ARGB32);
    // Converting a null image gives a null image, so one check after the conversion also covers a
    // failed load.
    if (picture.isNull()) {
        std::fprintf(stderr, "kelvarin-icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/hicolor/");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // arg replaces both markers: 16 gives `16x16/apps/kelvarin.png`.
        const QString path = out + QStringLiteral("%1x%1/apps/kelvarin.png").arg(size);
        // QImage::save does not create folders, so they must exist first.
        QDir().mkpath(QFileInfo(path).path());
        if (!kel::iconPicture(picture, size).save(path, "PNG")) {
            std::fprintf(stderr, "kelvarin-icons: cannot write %s\n", qPrintable(path));
            // Stops at the first failure; the non-zero status makes the build step fail, though
            // sizes already written stay.
            return 1;
        }
    }
    if (!write(out + QStringLiteral("scalable/apps/kelvarin.svg"), svgOf(picture).toUtf8())) {
        std::fputs("kelvarin-icons: cannot write the SVG\n", stderr);
        return 1;
    }
    return 0;
}
