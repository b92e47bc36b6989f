/*
 * Serves the application's icon through a Qt icon engine laid over the embedded pixel arrays. Qt
 * asks for a size, the engine reduces it to a square side, picks a picture and keeps the resulting
 * pixmap for the next request. Painting goes through the same lookup, so both share one cache.
 * Mode and state are ignored: a disabled icon looks like a normal one.
 */
#include "app/AppIcon.h"

#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace kel {

namespace {

// Hands out the embedded pictures as they are; a size that has none (no tray asks for one)
// is scaled down from the next larger picture.
class PictureEngine : public QIconEngine {
public:
    explicit PictureEngine(std::span<const Picture> pictures) : pictures_(pictures) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        if (side <= 0 || pictures_.empty())
            return {};
        if (const auto it = made_.constFind(side); it != made_.constEnd())
            return *it;
        // The search relies on the pictures being sorted smallest first. With sizes 16, 24 and 32,
        // side 20 takes 24 and shrinks it; side 48 matches none, so the preset last picture, 32,
        // is enlarged.
        const Picture* best = &pictures_.back();
        for (const Picture& p : pictures_)
            if (p.size >= side) {
                best = &p;
                break;
            }
        // The image only borrows the embedded pixels, four bytes each with no row padding;
        // fromImage then makes a pixmap that no longer depends on it.
        const QImage image(reinterpret_cast<const uchar*>(best->argb), best->size, best->size,
                           qsizetype{best->size} * 4, QImage::Format_ARGB32);
        QPixmap pm =
            QPixmap::fromImage(best->size == side ? image
                                                  : image.scaled(side, side, Qt::IgnoreAspectRatio,
                                                                 Qt::SmoothTransformation));
        made_.insert(side, pm);
        return pm;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const Picture& p : pictures_)
            sizes << QSize(p.size, p.size);
        return sizes;
    }

    // The copy views the same pictures and starts with the pixmaps made so far.
    QIconEngine* clone() const override { return new PictureEngine(*this); }
    QString key() const override { return QStringLiteral("KelvarinPictures"); }
    bool isNull() override { return pictures_.empty(); }

private:
    std::span<const Picture> pictures_;
    QHash<int, QPixmap> made_;
};

} // namespace

// QIcon takes ownership of the engine and deletes it.
QIcon applicationIcon() { return QIcon(new PictureEngine(trayPictures())); }

} // namespace kel
