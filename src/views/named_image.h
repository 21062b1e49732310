// Images looked up by name among the application's image resources
// (":/images/<name>.png"), kept for the life of the process. The session names
// some images with a file type ("Video-off_03.gif"); the type is not part of
// the name.
#pragma once

#include <QImage>
#include <QString>

namespace zev::views {

// The resource path of the image called `name` (":/images/<name>.png",
// a ".gif" or ".png" ending of `name` left out).
QString imageResourcePath(const QString& name);

// The image called `name` as 32-bit ARGB (not premultiplied); a null image when
// there is none. Looked up once per name.
QImage namedImage(const QString& name);

// Makes `image` the one called `name` (replacing any looked up before); tests
// use it to hand widgets images with known alpha values.
void registerImage(const QString& name, const QImage& image);

}  // namespace zev::views
