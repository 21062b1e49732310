#include "Server/viewer_stats.h"

#include "Server/rfb_log.h"

namespace zev::server {
namespace {

const char* const encNames[ViewerStats::kEncodings] = {"Raw",
                                                       "CopyRect",
                                                       "RRE",
                                                       "[encoding 3]",
                                                       "CoRRE",
                                                       "Hextile",
                                                       "Zlib",
                                                       "Tight",
                                                       "ZlibHextile",
                                                       "[encoding 9]",
                                                       "Cursor Shape Updates",
                                                       "Cursor Position Updates",
                                                       "Screen Resize",
                                                       nullptr,
                                                       nullptr,
                                                       nullptr,
                                                       "ZRLE"};

}  // namespace

const char* encName(int n) { return (n >= 0 && n < ViewerStats::kEncodings) ? encNames[n] : nullptr; }

void rfbResetStats(ViewerStats& s) {
    for (int i = 0; i < ViewerStats::kEncodings; ++i) {
        s.bytesByEncoding[i] = 0;
        s.rectsByEncoding[i] = 0;
    }
    s.lastRectCount = 0;
    s.lastRectBytes = 0;
    s.updateCount = 0;
    s.rawByteCount = 0;
    s.keyEventCount = 0;
    s.pointerEventCount = 0;
    s.soundMessageCount = 0;
    s.soundByteCount = 0;
}

void rfbPrintStats(platform::LogSink& log, const ViewerStats& s) {
    rfbLog(log, "Statistics:\n");
    if (s.keyEventCount != 0 || s.pointerEventCount != 0)
        rfbLog(log, "  key events received %lld, pointer events %lld\n", static_cast<long long>(s.keyEventCount.load()),
               static_cast<long long>(s.pointerEventCount.load()));
    if (s.soundMessageCount != 0)
        rfbLog(log, "  sound messages %lld, bytes %lld\n", static_cast<long long>(s.soundMessageCount.load()),
               static_cast<long long>(s.soundByteCount.load()));
    long long totalRects = s.lastRectCount, totalBytes = s.lastRectBytes;
    for (int i = 0; i < ViewerStats::kEncodings; ++i) {
        totalRects += s.rectsByEncoding[i];
        totalBytes += s.bytesByEncoding[i];
    }
    rfbLog(log, "  framebuffer updates %d, rectangles %lld, bytes %lld\n", s.updateCount.load(), totalRects,
           totalBytes);
    if (s.lastRectCount != 0)
        rfbLog(log, "    LastRect markers %lld, bytes %lld\n", static_cast<long long>(s.lastRectCount.load()),
               static_cast<long long>(s.lastRectBytes.load()));
    for (int i = 0; i < ViewerStats::kEncodings; ++i) {
        if (s.rectsByEncoding[i] != 0 && encNames[i])
            rfbLog(log, "    %s rectangles %lld, bytes %lld\n", encNames[i],
                   static_cast<long long>(s.rectsByEncoding[i].load()),
                   static_cast<long long>(s.bytesByEncoding[i].load()));
    }
    if (totalBytes != s.bytesByEncoding[1]) {
        double ratio = static_cast<double>(s.rawByteCount) /
                       static_cast<double>(totalBytes - s.bytesByEncoding[1] - s.lastRectBytes);
        rfbLog(log, "  raw bytes equivalent %lld, compression ratio %f\n",
               static_cast<long long>(s.rawByteCount.load()), ratio);
    }
}

}  // namespace zev::server
