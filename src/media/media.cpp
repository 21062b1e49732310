#include "media/media.h"

namespace zev::media {

bool available() { return false; }

}  // namespace zev::media
