#include "media/jpeg_tiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <jerror.h>
#include <jpeglib.h>
#include <libyuv/scale_argb.h>
#include <tiffio.h>

namespace zev::media {
namespace {

// Largest picture decoded (bounds the allocation a file can ask for).
constexpr long long kMaxDecodedPixels = 64LL * 1024 * 1024;
// Largest JPEG file read.
constexpr std::streamoff kMaxJpegFileBytes = 256LL * 1024 * 1024;

// Library errors come back here instead of ending the process.
struct ErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    bool truncated = false;
    char message[JMSG_LENGTH_MAX] = {};
};

extern "C" void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are not printed; a file that ends early is remembered, as its
// missing rows would be shown grey.
extern "C" void jpegEmitMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

void installErrorManager(ErrorManager& err, jpeg_error_mgr** slot) {
    *slot = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegEmitMessage;
}

// A destination that grows a vector as the JPEG needs room.
struct GrowingDestination {
    jpeg_destination_mgr pub{};
    std::vector<uint8_t>* out = nullptr;
    std::size_t initial = 0;
};

extern "C" void destInit(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    d->out->resize(std::max<std::size_t>(d->initial, 4096));
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

extern "C" boolean destEmpty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    // The library hands over the whole buffer as full.
    const std::size_t used = d->out->size();
    d->out->resize(used * 2);
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

extern "C" void destTerm(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<GrowingDestination*>(cinfo->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// No object with a destructor is created between setjmp and a possible longjmp.
bool compressImpl(const uint8_t* image, int width, int height, int quality, bool keepOrder, std::vector<uint8_t>& out) {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    GrowingDestination dest;
    dest.out = &out;
    dest.initial = std::size_t(width) * height / 4;
    installErrorManager(err, &cinfo.err);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dest.pub.init_destination = destInit;
    dest.pub.empty_output_buffer = destEmpty;
    dest.pub.term_destination = destTerm;
    cinfo.dest = &dest.pub;
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = keepOrder ? JCS_EXT_RGBX : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_IFAST;
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image + std::size_t(cinfo.next_scanline) * width * 4);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Reads the header only (headerOnly) or decodes the whole picture into out.
bool decodeImpl(const uint8_t* data, std::size_t length, Image32* out, bool keepOrder, int& width, int& height,
                std::string* error) {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    installErrorManager(err, &cinfo.err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        setError(error, err.message);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(length));
    jpeg_read_header(&cinfo, TRUE);
    width = int(cinfo.image_width);
    height = int(cinfo.image_height);
    if (width <= 0 || height <= 0 || (long long)width * height > kMaxDecodedPixels) {
        jpeg_destroy_decompress(&cinfo);
        setError(error, "picture size out of range");
        return false;
    }
    if (!out) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    cinfo.out_color_space = keepOrder ? JCS_EXT_RGBX : JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    // The picture's own size, as the decoder reports it, sizes the buffer.
    out->width = int(cinfo.output_width);
    out->height = int(cinfo.output_height);
    out->pixels.assign(std::size_t(out->width) * out->height * 4, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->pixels.data() + std::size_t(cinfo.output_scanline) * out->width * 4;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    const bool complete = cinfo.output_scanline == cinfo.output_height;
    if (complete) jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!complete || err.truncated) {
        setError(error, "the JPEG data ends early");
        return false;
    }
    return true;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        setError(error, "cannot open " + path + ": " + std::strerror(errno));
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxJpegFileBytes) {
        setError(error, "not a JPEG file of a readable size");
        return false;
    }
    bytes.resize(std::size_t(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        setError(error, "cannot read " + path);
        return false;
    }
    return true;
}

// A temporary file beside `path` (same file system, so the rename is atomic).
int openTemporaryBeside(const std::string& path, std::string& tmp) {
    tmp = path + ".XXXXXX";
    return ::mkostemp(tmp.data(), O_CLOEXEC);
}

uint8_t expand5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }

}  // namespace

std::vector<uint8_t> CompressJpg(const uint8_t* image, int width, int height, int quality, bool keepOrder) {
    std::vector<uint8_t> out;
    if (!image || width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) return out;
    if (!compressImpl(image, width, height, std::clamp(quality, 1, 100), keepOrder, out)) out.clear();
    return out;
}

bool readJpegSize(const std::string& path, int& width, int& height, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, error)) return false;
    return decodeImpl(bytes.data(), bytes.size(), nullptr, false, width, height, error);
}

bool decompressJpeg(const uint8_t* data, std::size_t length, Image32& out, bool keepOrder, std::string* error) {
    out = {};
    if (!data || length == 0) {
        setError(error, "no JPEG data");
        return false;
    }
    int w = 0, h = 0;
    if (!decodeImpl(data, length, &out, keepOrder, w, h, error)) {
        out = {};
        return false;
    }
    return true;
}

bool DeCompressFile(const std::string& path, Image32& out, bool keepOrder, std::string* error) {
    out = {};
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, error)) return false;
    return decompressJpeg(bytes.data(), bytes.size(), out, keepOrder, error);
}

FramePlacement framePlacement(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    int w = width, h = height;
    if (width > kFrameWidth || height > kFrameHeight) {
        const float s = std::min(float(kFrameHeight) / float(height), float(kFrameWidth) / float(width));
        w = int(double(float(width) / (1.0f / s)) + 0.5);
        h = int(double(float(height) / (1.0f / s)) + 0.5);
        w = std::clamp(w, 1, kFrameWidth);
        h = std::clamp(h, 1, kFrameHeight);
    }
    return {(kFrameWidth - w) / 2, (kFrameHeight - h) / 2, w, h};
}

FramePlacement fillblack(const uint8_t* image, int width, int height, uint8_t* frame) {
    const FramePlacement p = framePlacement(width, height);
    if (!image || !frame || p.width == 0) return {};
    uint8_t* dst = frame + std::size_t(p.y) * kFrameWidth * 4 + std::size_t(p.x) * 4;
    if (p.width == width && p.height == height) {
        for (int r = 0; r < height; ++r)
            std::memcpy(dst + std::size_t(r) * kFrameWidth * 4, image + std::size_t(r) * width * 4,
                        std::size_t(width) * 4);
    } else {
        libyuv::ARGBScale(image, width * 4, width, height, dst, kFrameWidth * 4, p.width, p.height,
                          libyuv::kFilterBilinear);
    }
    return p;
}

bool writeFileReplacing(const std::string& path, const uint8_t* bytes, std::size_t length, std::string* error) {
    std::string tmp;
    const int fd = openTemporaryBeside(path, tmp);
    if (fd < 0) {
        setError(error, "cannot create a file beside " + path + ": " + std::strerror(errno));
        return false;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const bool ok = done == length && ::close(fd) == 0;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        setError(error, "cannot write " + path + ": " + std::strerror(errno));
        if (done != length) ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool createTIFFImageFile(const std::string& path, const uint8_t* buffer, int width, int height, int bitsPerPixel,
                         std::string* error) {
    if (!buffer || width <= 0 || height <= 0 || (bitsPerPixel != 32 && bitsPerPixel != 16)) {
        setError(error, "no image of 16 or 32 bits a pixel");
        return false;
    }
    std::string tmp;
    const int fd = openTemporaryBeside(path, tmp);
    if (fd < 0) {
        setError(error, "cannot create a file beside " + path + ": " + std::strerror(errno));
        return false;
    }
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFFdOpen(fd, tmp.c_str(), "w");
    if (!tif) {
        ::close(fd);
        ::unlink(tmp.c_str());
        setError(error, "cannot write " + path);
        return false;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> row(std::size_t(width) * 3);
    const std::size_t stride = std::size_t(width) * (bitsPerPixel / 8);
    bool ok = true;
    for (int r = 0; r < height && ok; ++r) {
        const uint8_t* src = buffer + std::size_t(r) * stride;
        for (int i = 0; i < width; ++i) {
            uint8_t* d = &row[std::size_t(i) * 3];
            if (bitsPerPixel == 32) {
                const uint8_t* p = src + std::size_t(i) * 4;
                d[0] = p[2];
                d[1] = p[1];
                d[2] = p[0];
            } else {
                const unsigned v = unsigned(src[i * 2]) | (unsigned(src[i * 2 + 1]) << 8);
                d[0] = expand5((v >> 10) & 31);
                d[1] = expand5((v >> 5) & 31);
                d[2] = expand5(v & 31);
            }
        }
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(r), 0) == 1;
    }
    TIFFClose(tif);  // closes fd
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        setError(error, "cannot write " + path);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void flipImageData2(int rowPixels, int rows, int bytesPerPixel, uint8_t* buffer) {
    if (!buffer || rowPixels <= 0 || rows <= 1 || bytesPerPixel <= 0) return;
    const std::size_t rowBytes = std::size_t(rowPixels) * bytesPerPixel;
    std::vector<uint8_t> scratch(rowBytes);
    for (int i = 0; i < rows / 2; ++i) {
        uint8_t* a = buffer + std::size_t(i) * rowBytes;
        uint8_t* b = buffer + std::size_t(rows - 1 - i) * rowBytes;
        std::memcpy(scratch.data(), a, rowBytes);
        std::memcpy(a, b, rowBytes);
        std::memcpy(b, scratch.data(), rowBytes);
    }
}

}  // namespace zev::media
