#include "views/named_image.h"

#include <QHash>

namespace zev::views {
namespace {

QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> images;
    return images;
}

// The name without the file type it may carry.
QString baseName(const QString& name) {
    for (const char* type : {".gif", ".png"})
        if (name.endsWith(QLatin1String(type), Qt::CaseInsensitive)) return name.left(name.size() - 4);
    return name;
}

// Alpha is read byte by byte from this format; images without alpha keep theirs (opaque everywhere).
QImage prepared(const QImage& image) {
    if (image.isNull()) return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

}  // namespace

QString imageResourcePath(const QString& name) { return QStringLiteral(":/images/%1.png").arg(baseName(name)); }

QImage namedImage(const QString& name) {
    const QString key = baseName(name);
    if (key.isEmpty()) return {};
    auto& c = cache();
    auto it = c.constFind(key);
    if (it != c.constEnd()) return *it;
    const QImage image = prepared(QImage(imageResourcePath(key)));
    if (!image.isNull()) c.insert(key, image);  // a missing image may be registered later
    return image;
}

void registerImage(const QString& name, const QImage& image) { cache().insert(baseName(name), prepared(image)); }

}  // namespace zev::views
