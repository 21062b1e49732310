#include "platform/audio_capture.h"

namespace zev::platform {

const char* presenceText(AudioPresence presence) {
    switch (presence) {
    case AudioPresence::Present:
        return "present";
    case AudioPresence::NoServer:
        return "no sound server answers";
    case AudioPresence::NoMonitor:
        return "the sound server has no monitor of its default output";
    }
    return "unknown";
}

}  // namespace zev::platform
