#include "views/named_image.h"

#include <QHash>

namespace zev::views {
namespace {

QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> images;
    return images;
}

}  // namespace

QImage namedImage(const QString& name) {
    if (name.isEmpty()) return {};
    auto& c = cache();
    auto it = c.constFind(name);
    if (it != c.constEnd()) return *it;
    QImage image(QStringLiteral(":/images/%1.png").arg(name));
    // Alpha is read byte by byte from this format; images without alpha keep theirs (opaque everywhere).
    if (!image.isNull())
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (!image.isNull()) c.insert(name, image);  // a missing image may be registered later
    return image;
}

void registerImage(const QString& name, const QImage& image) {
    cache().insert(name, image.isNull() ? image
                                        : image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                                        : QImage::Format_RGB32));
}

}  // namespace zev::views
