/*
 * Converts host frames into 16-bit RGB images and writes them as PNG, TIFF or binary PGM files.
 * FromBottomUpBgrx turns a bottom-up 16-bit BGRX frame into a top-down Rgb48Image scaled by
 * ToFullScale, which WritePng48 and WriteTiff48 then store, while WritePgm16 stores a
 * single-sample plane. Each writer first checks the sample count against the dimensions and
 * returns an empty string on success, or a message naming the path. libpng failures come back
 * through a setjmp/longjmp pair held in PngError; libtiff failures are read from return values
 * while its global handlers are muted.
 */
#include "host/cli/ImageFiles.h"

#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace velkor::lumivar::hostcli {

// Output row y is read from source row height-1-y, so with height 4 output row 0 comes from source
// row 3; rowBytes is the source stride and must cover at least 8 bytes per pixel.
Rgb48Image FromBottomUpBgrx(const unsigned char* pixels, int64_t rowBytes, uint32_t width, uint32_t height) {
    Rgb48Image image{width, height, std::vector<uint16_t>(size_t{width} * height * 3)};
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = pixels + static_cast<int64_t>(height - 1 - y) * rowBytes;
        uint16_t* out = image.samples.data() + size_t{y} * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            uint16_t bgrx[4];
            // Each pixel is four 16-bit values in B, G, R, X order; memcpy makes no alignment
            // demand on the input, and X is dropped.
            std::memcpy(bgrx, row + size_t{x} * 8, 8);
            // Channels are written back in R, G, B order and rescaled, e.g. 16384 becomes
            // (16384×65535+16384)/32768 = 32768, and anything above 32768 clamps to 65535.
            out[size_t{x} * 3 + 0] = ToFullScale(bgrx[2]);
            out[size_t{x} * 3 + 1] = ToFullScale(bgrx[1]);
            out[size_t{x} * 3 + 2] = ToFullScale(bgrx[0]);
        }
    }
    return image;
}

namespace {

// Passed to libpng as its error pointer: the callback fills message and jumps back to jump, which
// WritePngRows arms with setjmp.
struct PngError {
    std::jmp_buf jump;
    char message[256];
};

// Runs inside libpng on a fatal error and never returns: the message is copied first because the
// longjmp abandons libpng's stack.
void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message ? message : "libpng error");
    std::longjmp(error->jump, 1);
}

// Warnings are dropped so only fatal errors reach the caller.
void OnPngWarning(png_structp, png_const_charp) {}

// Only plain data lives across the setjmp: libpng leaves by longjmp on any error.
bool WritePngRows(std::FILE* file, uint32_t width, uint32_t height, png_bytepp rows, PngError& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (!png) {
        std::snprintf(error.message, sizeof error.message, "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(error.message, sizeof error.message, "libpng could not start");
        return false;
    }
    // A nonzero return means OnPngError jumped here with the message already set; it is armed
    // after both structs exist and before any libpng call that can fail, so the cleanup can
    // destroy both.
    if (setjmp(error.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // One 16-bit-per-channel RGB image with no interlacing; compression level 3 is a middle zlib
    // level.
    png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // Reads all height rows through the pointer array, each 6×width bytes of big-endian samples.
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

std::string WritePng48(const std::filesystem::path& path, const Rgb48Image& image) {
    // Rejects empty images and sample counts that do not match, e.g. a 4×2 image needs exactly 24
    // samples.
    if (image.width == 0 || image.height == 0 || image.samples.size() != size_t{image.width} * image.height * 3)
        return "no image to write";
    // PNG holds 16-bit samples most significant byte first.
    std::vector<png_byte> bytes(image.samples.size() * 2);
    // Splits each sample high byte first: 0x1234 becomes 0x12 then 0x34.
    for (size_t i = 0; i < image.samples.size(); ++i) {
        bytes[2 * i] = static_cast<png_byte>(image.samples[i] >> 8);
        bytes[2 * i + 1] = static_cast<png_byte>(image.samples[i] & 0xFF);
    }
    // Each row pointer steps 6 bytes per pixel, three samples of two bytes, into the one byte
    // buffer that must outlive the write.
    std::vector<png_bytep> rows(image.height);
    for (uint32_t y = 0; y < image.height; ++y)
        rows[y] = bytes.data() + size_t{y} * image.width * 6;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return "cannot create " + path.string() + ": " + std::strerror(errno);
    // Zero-initialised so message is an empty C string until libpng writes one.
    PngError error{};
    const bool written = WritePngRows(file, image.width, image.height, rows.data(), error);
    // The file is closed whether or not writing succeeded; a libpng error is reported ahead of a
    // close error.
    const bool closed = std::fclose(file) == 0;
    if (!written)
        return "cannot write " + path.string() + ": " + error.message;
    if (!closed)
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    return {};
}

std::string WriteTiff48(const std::filesystem::path& path, const Rgb48Image& image) {
    if (image.width == 0 || image.height == 0 || image.samples.size() != size_t{image.width} * image.height * 3)
        return "no image to write";
    // libtiff reports through its global handlers; keep them quiet and report ourselves.
    const TIFFErrorHandler previousError = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler previousWarning = TIFFSetWarningHandler(nullptr);
    std::string failure;
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) {
        failure = "cannot create " + path.string();
    } else {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // Passing 0 lets libtiff choose the rows per strip for this width.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
        // TIFFWriteScanline takes a non-const buffer, so each row of the const image is copied
        // here first.
        std::vector<uint16_t> row(size_t{image.width} * 3);
        // The loop stops at the first failed scanline, leaving failure set for the caller.
        for (uint32_t y = 0; y < image.height && failure.empty(); ++y) {
            std::memcpy(row.data(), image.samples.data() + size_t{y} * row.size(), row.size() * 2);
            if (TIFFWriteScanline(tiff, row.data(), y, 0) != 1)
                failure = "cannot write " + path.string();
        }
        // The directory is written only if every row went out; TIFFClose still runs after a
        // failure so the handle is freed.
        if (failure.empty() && !TIFFWriteDirectory(tiff))
            failure = "cannot write " + path.string();
        TIFFClose(tiff);
    }
    TIFFSetErrorHandler(previousError);
    TIFFSetWarningHandler(previousWarning);
    return failure;
}

std::string WritePgm16(const std::filesystem::path& path, uint32_t width, uint32_t height,
                       const std::vector<uint16_t>& samples) {
    // Only the sample count is checked, so zero width and height with no samples writes a
    // header-only file.
    if (samples.size() != size_t{width} * height)
        return "no image to write";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return "cannot create " + path.string() + ": " + std::strerror(errno);
    // A maxval above 255 makes each sample two bytes, most significant first, which the loop below
    // produces.
    out << "P5\n" << width << ' ' << height << "\n65535\n";
    std::vector<char> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<char>(samples[i] >> 8);
        bytes[2 * i + 1] = static_cast<char>(samples[i] & 0xFF);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so one state check afterwards covers the header, the pixel write
    // and the flush.
    out.close();
    if (!out)
        return "cannot write " + path.string();
    return {};
}

} // namespace velkor::lumivar::hostcli
