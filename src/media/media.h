// Video, sound and image broadcast: entry points the session calls.
#pragma once

namespace zev::media {

// True once the media subsystem is built into this program.
bool available();

}  // namespace zev::media
