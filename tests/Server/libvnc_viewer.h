// A libvncclient viewer for cross-checks: an independent decoder of the
// encoders' bytes, fed one FramebufferUpdate at a time through a socket pair.
#pragma once

#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace zev::test {

// A libvncclient viewer of a w x h frame in the server's own pixel format,
// reading from one end of a socket pair.
class LibVncViewer {
public:
    LibVncViewer(int w, int h, int depth) {
        client_ = rfbGetClient(8, 3, 4);
        client_->width = w;
        client_->height = h;
        client_->frameBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(w) * h, 4));
        client_->format.bitsPerPixel = 32;
        client_->format.depth = depth;
        client_->format.bigEndian = 0;
        client_->format.trueColour = 1;
        client_->format.redMax = client_->format.greenMax = client_->format.blueMax = 255;
        client_->format.redShift = 16;
        client_->format.greenShift = 8;
        client_->format.blueShift = 0;
    }
    ~LibVncViewer() {
        std::free(client_->frameBuffer);
        client_->frameBuffer = nullptr;
        rfbClientCleanup(client_);
    }

    // Sends one FramebufferUpdate of `rects` rectangles and lets libvncclient
    // handle it. The sending end is shut after the message, so a decoder that
    // wants more bytes than were sent fails instead of waiting.
    bool handleUpdate(const std::vector<uint8_t>& rectBytes, int rects) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
        client_->sock = fds[0];
        std::vector<uint8_t> msg(4 + rectBytes.size());
        msg[2] = static_cast<uint8_t>(rects >> 8);
        msg[3] = static_cast<uint8_t>(rects);
        std::memcpy(msg.data() + 4, rectBytes.data(), rectBytes.size());
        std::thread writer([&] {
            size_t off = 0;
            while (off < msg.size()) {
                ssize_t n = write(fds[1], msg.data() + off, msg.size() - off);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            shutdown(fds[1], SHUT_WR);
        });
        bool ok = HandleRFBServerMessage(client_);
        writer.join();
        close(fds[0]);
        close(fds[1]);
        client_->sock = -1;
        return ok;
    }

    // Turns the viewer into one of bitsPerPixel (8, 16 or 32) little-endian
    // true-colour pixels with these maxima and shifts.
    void useFormat(int bitsPerPixel, int depth, int redMax, int greenMax, int blueMax, int redShift, int greenShift,
                   int blueShift) {
        client_->format.bitsPerPixel = bitsPerPixel;
        client_->format.depth = depth;
        client_->format.redMax = redMax;
        client_->format.greenMax = greenMax;
        client_->format.blueMax = blueMax;
        client_->format.redShift = redShift;
        client_->format.greenShift = greenShift;
        client_->format.blueShift = blueShift;
    }

    // Pixel (x, y) of the viewer's frame as it stands in memory, in its format.
    uint32_t pixel(int x, int y) const {
        const size_t B = static_cast<size_t>(client_->format.bitsPerPixel / 8);
        uint32_t v = 0;
        std::memcpy(&v, client_->frameBuffer + (static_cast<size_t>(y) * client_->width + x) * B, B);
        return v;
    }

    // Channel c (0 red, 1 green, 2 blue) of pixel (x, y) of the viewer's frame.
    uint8_t channel(int x, int y, int c) const {
        uint32_t v;
        std::memcpy(&v, client_->frameBuffer + (static_cast<size_t>(y) * client_->width + x) * 4, 4);
        return static_cast<uint8_t>(v >> (16 - 8 * c));
    }

private:
    rfbClient* client_ = nullptr;
};

}  // namespace zev::test
