/*
 * Reads a DNG from a file or a memory buffer in two parallel ways: through libtiff, using client
 * callbacks over a ByteSource, and through IfdDirectory parsing for the DNG-specific tags. Init
 * checks the classic TIFF header and opens libtiff. It then picks the raw directory, which is IFD0
 * or the first SubIFD whose NewSubfileType bit 0 is clear, and records the EXIF offset. Accessors
 * backed by libtiff first call ToRaw, which moves libtiff's current directory to the raw one. Tag
 * accessors read lazily built, cached IfdDirectory objects. ReadImageData caps the output size,
 * gathers segment offsets and counts, then either copies and unpacks uncompressed rows or decodes
 * JPEG segments, optionally on a thread pool.
 */
#include "io/dng/ReaderDNG.h"

#include "core/RawLayout.h"

#include "core/ThreadPool.h"
#include "io/dng/JpegSegment.h"
#include "io/dng/Unpack.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace velkor::lumivar::io::dng {

// libtiff's client procedures over a ByteSource: one position per open handle.
struct ReaderDNG::Client {
    // Points into the reader's own ByteSource and does not own it.
    const ByteSource* source = nullptr;
    // libtiff's read cursor; only ClientRead and ClientSeek move it.
    uint64_t position = 0;
};

namespace {
using Client = ReaderDNG::Client;

// TIFF, EXIF and DNG tag numbers, looked up through IfdDirectory rather than libtiff.
constexpr uint16_t kTagCfaRepeatPatternDim = 33421;
constexpr uint16_t kTagCfaPattern = 33422;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagIso = 34855;
constexpr uint16_t kTagExposureIndex = 34866;
constexpr uint16_t kTagUniqueCameraModel = 50708;
constexpr uint16_t kTagLinearizationTable = 50712;
constexpr uint16_t kTagBlackLevel = 50714;
constexpr uint16_t kTagWhiteLevel = 50717;
constexpr uint16_t kTagDefaultScale = 50718;
constexpr uint16_t kTagDefaultCropOrigin = 50719;
constexpr uint16_t kTagDefaultCropSize = 50720;
constexpr uint16_t kTagBaselineExposure = 50730;
constexpr uint16_t kTagActiveArea = 50829;
constexpr uint16_t kTagTimeCodes = 51043;
constexpr uint16_t kTagFrameRate = 51044;
constexpr uint16_t kTagOrientation = 274;


// A read at or past the end returns 0, which libtiff treats as end of file. A request that runs
// past the end is shortened: with size 1000, position 900 and a 256-byte request, 100 bytes are
// read. A failed source read returns -1.
tmsize_t ClientRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* c = static_cast<Client*>(h);
    if (size <= 0 || c->position >= c->source->Size()) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), c->source->Size() - c->position);
    if (!c->source->Read(c->position, n, static_cast<uint8_t*>(buffer))) return -1;
    c->position += n;
    return static_cast<tmsize_t>(n);
}
// The file is opened read-only, so every write is refused.
tmsize_t ClientWrite(thandle_t, void*, tmsize_t) { return -1; }
// A seek of SEEK_SET uses base 0. Seeking past the end is allowed; the next read then returns 0.
toff_t ClientSeek(thandle_t h, toff_t offset, int whence) {
    auto* c = static_cast<Client*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = c->position;
    else if (whence == SEEK_END) base = c->source->Size();
    // An offset that would wrap past 2^64 gives -1 as toff_t, which libtiff reads as a failed
    // seek.
    if (offset > std::numeric_limits<uint64_t>::max() - base) return static_cast<toff_t>(-1);
    c->position = base + offset;
    return c->position;
}
// The client state belongs to the reader (libtiff does not call the close procedure when the open fails).
int ClientClose(thandle_t) { return 0; }
toff_t ClientSize(thandle_t h) { return static_cast<Client*>(h)->source->Size(); }
// Returning 0 means no mapping, so libtiff falls back to ClientRead.
int ClientMap(thandle_t, void**, toff_t*) { return 0; }
void ClientUnmap(thandle_t, void*, toff_t) {}

bool Finite(double v) { return std::isfinite(v); }

// Values that must become an int: finite and within range, else the tag is unreadable.
int ToInt(double v, uint16_t tag) {
    // The bounds keep truncation inside int: -2147483648.9 passes and truncates to INT_MIN, while
    // 2147483648.0 is rejected. A present but unusable value is reported with the same message as
    // a missing tag.
    if (!Finite(v) || v >= 2147483648.0 || v <= -2147483649.0) throw std::runtime_error(TagNotPresent(tag));
    return static_cast<int>(std::trunc(v));
}

// Uses the GCC/Clang builtin, which reports whether the full product fits in 64 bits; on success
// out holds the product.
bool CheckedMul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

} // namespace

// Used both for absent tags and for tags whose value cannot be used.
std::string TagNotPresent(uint32_t tag) { return "Invalid TIFF read request, tag " + std::to_string(tag) + " not present"; }

uint32_t RawFormatBytesPerSample(eRawFormat format) { return RawFormatBytesPerPixel(format); }

// When open fails, or the path is not a regular file, Init never runs and mHandle stays null.
// Later libtiff-backed accessors then throw, and ReadImageData returns ERROR_READ_FAILED. An fd
// that was opened is still closed by the destructor.
ReaderDNG::ReaderDNG(const std::string& path) : mPath(path) {
    mFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mFd < 0) return;
    struct stat st {};
    if (fstat(mFd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    mSource = ByteSource::FromFile(mFd, static_cast<uint64_t>(st.st_size));
    Init();
}

// "<memory>" is only the name handed to libtiff for its messages.
ReaderDNG::ReaderDNG(const uint8_t* data, uint64_t size) : mPath("<memory>") {
    mSource = ByteSource::FromMemory(data, size);
    Init();
}

ReaderDNG::~ReaderDNG() {
    // The libtiff handle goes first because its client procedures read through the source that the
    // descriptor backs.
    if (mHandle) TIFFClose(mHandle);
    if (mFd >= 0) close(mFd);
}

void ReaderDNG::Init() {
    uint8_t header[8];
    // A source shorter than 8 bytes leaves mHandle null.
    if (!mSource.Read(0, 8, header)) return;
    if (header[0] == 'I' && header[1] == 'I') mOrder = core::eByteOrder::LITTLE_ENDIAN_ORDER;
    else if (header[0] == 'M' && header[1] == 'M') mOrder = core::eByteOrder::BIG_ENDIAN_ORDER;
    else return;
    const core::ByteView h(header, 8, mOrder);
    // Magic 43 (BigTIFF) or anything else stops here, before libtiff is opened.
    if (h.U16(2) != 42) return;  // DNG is classic TIFF
    mIfd0Offset = h.U32(4);

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Caps any single allocation libtiff makes, so an oversized count in the file fails the open
    // instead of allocating that much.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxLibtiffAllocation));
    // The Client must outlive mHandle because its address is the thandle_t passed back into every
    // callback.
    mClient = std::make_shared<Client>(Client{&mSource, 0});
    // "m": no memory mapping (the source may be a plain buffer).
    mHandle = TIFFClientOpenExt(mPath.c_str(), "rm", mClient.get(), ClientRead, ClientWrite, ClientSeek, ClientClose,
                                ClientSize, ClientMap, ClientUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!mHandle) return;

    uint32_t subfileType = 0;
    TIFFGetField(mHandle, TIFFTAG_SUBFILETYPE, &subfileType);
    // NewSubfileType bit 0 marks a reduced-resolution image. When IFD0 is full resolution it is
    // the raw directory, and mRawOffset 0 stands for IFD0.
    if ((subfileType & 1) == 0) {
        mRawOffset = 0;
        mFound = true;
    } else {
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        std::vector<uint64_t> subIfds;
        // The offsets are copied because the array libtiff returns belongs to the current
        // directory and becomes invalid once TIFFSetSubDirectory changes it.
        if (TIFFGetField(mHandle, TIFFTAG_SUBIFD, &count, &offsets) && offsets) subIfds.assign(offsets, offsets + count);
        for (uint64_t offset : subIfds) {
            // mCurrentDirectory follows libtiff's position so ToRaw can skip needless switches.
            // When no full-resolution SubIFD exists, mFound stays false and the position is the
            // last SubIFD visited.
            if (!TIFFSetSubDirectory(mHandle, offset)) break;
            mCurrentDirectory = offset;
            uint32_t type = 0;
            TIFFGetField(mHandle, TIFFTAG_SUBFILETYPE, &type);
            if ((type & 1) == 0) {
                mRawOffset = offset;
                mFound = true;
                break;
            }
        }
    }
    // The EXIF pointer is taken from whatever directory is current now (the raw SubIFD when there is one).
    const IfdDirectory here(mSource, mCurrentDirectory == 0 ? mIfd0Offset : mCurrentDirectory, mOrder);
    if (const IfdEntry* e = here.Find(kTagExifIfd)) {
        const auto v = e->Unsigned(1);
        // An IFD-typed pointer may come with a count of 0, and so without offset bytes.
        if (!v.empty() || (e->type == 13 && e->readable && e->value.size() >= 4)) {
            mExifOffset = v.empty() ? core::ByteView(e->value.data(), e->value.size(), mOrder).U32(0) : v[0];
        }
    }
}

void ReaderDNG::ToRaw() const {
    if (!mHandle) throw std::runtime_error("Invalid DNG file");
    // Repeated accessor calls cost nothing once libtiff already sits on the raw directory.
    if (mCurrentDirectory == mRawOffset) return;
    // Offset 0 means IFD0, which is reached by index; a SubIFD is reached by its file offset.
    const int ok = mRawOffset == 0 ? TIFFSetDirectory(mHandle, 0) : TIFFSetSubDirectory(mHandle, mRawOffset);
    if (!ok) throw std::runtime_error("Invalid DNG file");
    mCurrentDirectory = mRawOffset;
}

// Each directory is parsed on first use and cached for the reader's lifetime. EXIF without a
// recorded offset becomes an empty IfdDirectory.
const IfdDirectory& ReaderDNG::Directory(eDirectory directory) const {
    switch (directory) {
    case eDirectory::IFD0:
        if (!mIfd0) mIfd0.emplace(mSource, mIfd0Offset, mOrder);
        return *mIfd0;
    case eDirectory::RAW:
        // When the raw image is IFD0, RAW and IFD0 parse the same offset.
        if (!mRaw) mRaw.emplace(mSource, mRawOffset == 0 ? mIfd0Offset : mRawOffset, mOrder);
        return *mRaw;
    case eDirectory::EXIF:
    default:
        if (!mExif) mExif = mExifOffset ? IfdDirectory(mSource, *mExifOffset, mOrder) : IfdDirectory();
        return *mExif;
    }
}

const IfdEntry* ReaderDNG::Entry(eDirectory directory, uint16_t tag) const { return Directory(directory).Find(tag); }

// The caller's order decides precedence; the first directory holding the tag wins even if a later
// one also has it.
const IfdEntry* ReaderDNG::FirstOf(std::initializer_list<eDirectory> directories, uint16_t tag) const {
    for (eDirectory d : directories)
        if (const IfdEntry* e = Entry(d, tag)) return e;
    return nullptr;
}

glm::ivec2 ReaderDNG::ImageDimensions() const {
    ToRaw();
    uint32_t w = 0, h = 0;
    // Sizes above INT32_MAX are refused so they fit the signed ivec2.
    if (!TIFFGetField(mHandle, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(mHandle, TIFFTAG_IMAGELENGTH, &h) ||
        w > INT32_MAX || h > INT32_MAX) {
        throw std::runtime_error("Invalid TIFF file, missing image dimensions data");
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

glm::ivec2 ReaderDNG::PaddedDimensions() const {
    glm::ivec2 d = ImageDimensions();
    if (IsTiled()) {
        const glm::ivec2 t = TileDimensions();
        // Rounds up to whole tiles: width 1000 with 256-wide tiles gives 1024. An exact multiple
        // or a zero tile size is left unchanged.
        auto pad = [](int64_t v, int64_t tile) { return tile > 0 && v % tile ? (v + tile - 1) / tile * tile : v; };
        const int64_t w = pad(d.x, t.x), h = pad(d.y, t.y);
        if (w > INT32_MAX || h > INT32_MAX) throw std::runtime_error("Invalid TIFF file, missing image dimensions data");
        d = {static_cast<int>(w), static_cast<int>(h)};
    }
    return d;
}

uint64_t ReaderDNG::BitsPerSample() const {
    ToRaw();
    uint16_t bits = 0;
    if (!TIFFGetField(mHandle, TIFFTAG_BITSPERSAMPLE, &bits)) throw std::runtime_error("Invalid TIFF read request, no bits per sample data");
    return bits;
}

int32_t ReaderDNG::Compression() const {
    ToRaw();
    uint16_t c = 0;
    if (!TIFFGetField(mHandle, TIFFTAG_COMPRESSION, &c)) throw std::runtime_error("Invalid TIFF read request, no compression data");
    // Only uncompressed (1) and JPEG (7) are passed through; any other scheme is reported as -1.
    return c == 1 || c == 7 ? c : -1;
}

bool ReaderDNG::IsLinearRaw() const {
    ToRaw();
    uint16_t p = 0;
    if (!TIFFGetField(mHandle, TIFFTAG_PHOTOMETRIC, &p)) throw std::runtime_error("Invalid TIFF read request, no photometric data");
    // 34892 is the DNG LinearRaw photometric value; anything else is treated as CFA data.
    return p == 34892;
}

uint32_t ReaderDNG::SamplesPerPixel() const {
    ToRaw();
    uint16_t s = 1;
    // Absent means one sample per pixel, the TIFF default.
    TIFFGetFieldDefaulted(mHandle, TIFFTAG_SAMPLESPERPIXEL, &s);
    return s;
}

// JPEG-compressed data always decodes to 16-bit samples. Uncompressed data at 8 bits or fewer
// stays 8-bit, so 12-bit uncompressed CFA gives RAW_FORMAT_CFA_16.
eRawFormat ReaderDNG::RawFormat() const {
    const int32_t c = Compression();
    if (c != 1 && c != 7) throw std::runtime_error("Unsupported DNG compression");
    const bool linear = IsLinearRaw();
    if (c == 7) return linear ? RAW_FORMAT_LINEAR_16 : RAW_FORMAT_CFA_16;
    const bool narrow = BitsPerSample() <= 8;
    if (linear) return narrow ? RAW_FORMAT_LINEAR_8 : RAW_FORMAT_LINEAR_16;
    return narrow ? RAW_FORMAT_CFA_8 : RAW_FORMAT_CFA_16;
}

eCfaPattern ReaderDNG::CFAPattern() const {
    const IfdEntry* e = Entry(eDirectory::RAW, kTagCfaPattern);
    if (!e) return CFA_PATTERN_NONE;
    // The values are colour indices (0 red, 1 green, 2 blue) of a 2×2 cell read row by row, so
    // {0,1,1,2} is RGGB. Any other count is unsupported.
    const auto v = e->Unsigned(5);
    if (e->count != 4 || v.size() != 4) return CFA_PATTERN_UNSUPPORTED;
    const std::array<uint32_t, 4> p{v[0], v[1], v[2], v[3]};
    if (p == std::array<uint32_t, 4>{0, 1, 1, 2}) return CFA_PATTERN_RGGB;
    if (p == std::array<uint32_t, 4>{2, 1, 1, 0}) return CFA_PATTERN_BGGR;
    if (p == std::array<uint32_t, 4>{1, 2, 0, 1}) return CFA_PATTERN_GBRG;
    if (p == std::array<uint32_t, 4>{1, 0, 2, 1}) return CFA_PATTERN_GRBG;
    return CFA_PATTERN_UNSUPPORTED;
}

glm::ivec2 ReaderDNG::CFARepeatPatternDim() const {
    const IfdEntry* e = Entry(eDirectory::RAW, kTagCfaRepeatPatternDim);
    if (!e) return {0, 0};
    const auto v = e->Unsigned(2);
    if (v.size() < 2) return {0, 0};
    // Each dimension keeps only its low 16 bits.
    return {static_cast<int>(v[0] & 0xFFFF), static_cast<int>(v[1] & 0xFFFF)};
}

bool ReaderDNG::IsTiled() const {
    ToRaw();
    return TIFFIsTiled(mHandle) != 0;
}

glm::ivec2 ReaderDNG::TileDimensions() const {
    ToRaw();
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(mHandle, TIFFTAG_TILEWIDTH, &w) || !TIFFGetField(mHandle, TIFFTAG_TILELENGTH, &h)) return {0, 0};
    if (w > INT32_MAX || h > INT32_MAX) return {0, 0};
    return {static_cast<int>(w), static_cast<int>(h)};
}

uint64_t ReaderDNG::NumberOfTiles() const {
    ToRaw();
    return TIFFNumberOfTiles(mHandle);
}

uint64_t ReaderDNG::NumberOfStrips() const {
    ToRaw();
    return TIFFNumberOfStrips(mHandle);
}

std::vector<uint16_t> ReaderDNG::LinearizationTable() const {
    // The result is cached after the first call, an empty table included. Absent gives an empty
    // table; present with no values throws. Entries above 65535 are clamped.
    if (mLinearization) return *mLinearization;
    std::vector<uint16_t> table;
    if (const IfdEntry* e = Entry(eDirectory::RAW, kTagLinearizationTable)) {
        const auto v = e->Unsigned();
        if (v.empty()) throw std::runtime_error(TagNotPresent(kTagLinearizationTable));
        table.reserve(v.size());
        for (uint32_t x : v) table.push_back(static_cast<uint16_t>(std::min<uint32_t>(x, 65535)));
    }
    mLinearization = table;
    return table;
}

int64_t ReaderDNG::BlackLevel() const {
    // IFD0 is searched before RAW, and only the first value is used even when the tag holds one
    // per channel or cell.
    for (eDirectory d : {eDirectory::IFD0, eDirectory::RAW}) {
        const IfdEntry* e = Entry(d, kTagBlackLevel);
        if (!e) continue;
        const auto v = e->Numbers(1);
        if (v.empty()) continue;  // present without a value: the next directory, else 0
        // The 9e18 bound keeps the truncated value inside int64.
        if (!Finite(v[0]) || std::fabs(v[0]) >= 9.0e18) throw std::runtime_error(TagNotPresent(kTagBlackLevel));
        return static_cast<int64_t>(std::trunc(v[0]));
    }
    return 0;
}

uint32_t ReaderDNG::WhiteLevel() const {
    for (eDirectory d : {eDirectory::IFD0, eDirectory::RAW}) {
        const IfdEntry* e = Entry(d, kTagWhiteLevel);
        if (!e) continue;
        const auto v = e->Unsigned(1);
        if (!v.empty()) return v[0];
    }
    // Without the tag the level is the largest code for the sample width: 12 bits gives 4095.
    const uint64_t bits = BitsPerSample();
    // A shift by 32 or more is undefined; above 16 bits nothing wider than 16 bits is decoded anyway.
    if (bits > 16) return 65535;
    return static_cast<uint32_t>((1u << bits) - 1u);
}

bool ReaderDNG::ContainsFramerate() const {
    const IfdEntry* e = FirstOf({eDirectory::IFD0, eDirectory::RAW}, kTagFrameRate);
    if (!e) return false;
    const auto r = e->Rational();
    // Both parts must be positive; a zero or negative part counts as no rate.
    return r && r->first > 0 && r->second > 0;
}

maths::Rational ReaderDNG::Framerate() const {
    if (!ContainsFramerate()) throw std::runtime_error(TagNotPresent(kTagFrameRate));
    const auto r = *FirstOf({eDirectory::IFD0, eDirectory::RAW}, kTagFrameRate)->Rational();
    return {static_cast<uint32_t>(r.first), static_cast<uint32_t>(r.second)};
}

bool ReaderDNG::ContainsISO() const {
    // The EXIF IFD is searched when its offset is known, else IFD0; RAW comes second.
    for (eDirectory d : {mExifOffset ? eDirectory::EXIF : eDirectory::IFD0, eDirectory::RAW})
        if (const IfdEntry* e = Entry(d, kTagIso); e && !e->Unsigned(1).empty()) return true;
    return false;
}

int ReaderDNG::ISO() const {
    for (eDirectory d : {mExifOffset ? eDirectory::EXIF : eDirectory::IFD0, eDirectory::RAW}) {
        if (const IfdEntry* e = Entry(d, kTagIso)) {
            const auto v = e->Unsigned(1);
            // Only the low 16 bits are kept, so a stored 70000 reads as 4464.
            if (!v.empty()) return static_cast<int>(v[0] & 0xFFFF);
        }
    }
    throw std::runtime_error("Invalid TIFF read request, tag 34855 not found");
}

bool ReaderDNG::ContainsExposureIndex() const {
    for (eDirectory d : {mExifOffset ? eDirectory::EXIF : eDirectory::IFD0, eDirectory::RAW})
        if (const IfdEntry* e = Entry(d, kTagExposureIndex); e && !e->Unsigned(1).empty()) return true;
    return false;
}

int ReaderDNG::ExposureIndex() const {
    for (eDirectory d : {mExifOffset ? eDirectory::EXIF : eDirectory::IFD0, eDirectory::RAW}) {
        if (const IfdEntry* e = Entry(d, kTagExposureIndex)) {
            const auto v = e->Unsigned(1);
            // Unlike ISO, values above INT32_MAX are clamped rather than masked.
            if (!v.empty()) return static_cast<int>(std::min<uint32_t>(v[0], INT32_MAX));
        }
    }
    throw std::runtime_error(TagNotPresent(kTagExposureIndex));
}

float ReaderDNG::BaselineExposure() const {
    const IfdEntry* e = Entry(eDirectory::IFD0, kTagBaselineExposure);
    if (!e) return 0.0f;
    const auto v = e->Numbers(1);
    // The 1e30 bound keeps the conversion to float finite.
    if (v.empty() || !Finite(v[0]) || std::fabs(v[0]) > 1e30) throw std::runtime_error(TagNotPresent(kTagBaselineExposure));
    return static_cast<float>(v[0]);
}

std::string ReaderDNG::UniqueCameraModel() const {
    const IfdEntry* e = Entry(eDirectory::IFD0, kTagUniqueCameraModel);
    return e ? e->Text() : std::string();
}

// A present entry counts even when it holds no bytes.
bool ReaderDNG::ContainsTimecode() const { return Entry(eDirectory::IFD0, kTagTimeCodes) != nullptr; }

uint64_t ReaderDNG::Timecode() const {
    const IfdEntry* e = Entry(eDirectory::IFD0, kTagTimeCodes);
    if (!e) throw std::runtime_error(TagNotPresent(kTagTimeCodes));
    // Bytes a short entry does not hold count as 0.
    uint64_t v = 0;
    const size_t n = std::min<size_t>(8, e->value.size());
    for (size_t i = 0; i < n; ++i) v |= uint64_t{e->value[i]} << (8 * i);
    return v;
}

glm::vec2 ReaderDNG::DefaultScale() const {
    const IfdEntry* e = Entry(eDirectory::IFD0, kTagDefaultScale);
    // Absent means unscaled.
    if (!e) return {1.0f, 1.0f};
    const auto v = e->Numbers(2);
    if (v.size() < 2 || !Finite(v[0]) || !Finite(v[1])) throw std::runtime_error(TagNotPresent(kTagDefaultScale));
    return {static_cast<float>(v[0]), static_cast<float>(v[1])};
}

std::optional<glm::ivec2> ReaderDNG::DefaultCropOrigin() const {
    const IfdEntry* e = Entry(eDirectory::IFD0, kTagDefaultCropOrigin);
    if (!e) return std::nullopt;
    const auto v = e->Numbers(2);
    if (v.size() < 2) throw std::runtime_error(TagNotPresent(kTagDefaultCropOrigin));
    // ToInt rejects non-finite values and values outside int with the same tag error.
    return glm::ivec2{ToInt(v[0], kTagDefaultCropOrigin), ToInt(v[1], kTagDefaultCropOrigin)};
}

std::optional<glm::ivec2> ReaderDNG::DefaultCropSize() const {
    const IfdEntry* e = Entry(eDirectory::IFD0, kTagDefaultCropSize);
    if (!e) return std::nullopt;
    const auto v = e->Numbers(2);
    if (v.size() < 2) throw std::runtime_error(TagNotPresent(kTagDefaultCropSize));
    return glm::ivec2{ToInt(v[0], kTagDefaultCropSize), ToInt(v[1], kTagDefaultCropSize)};
}

bool ReaderDNG::ContainsActiveArea() const { return Entry(eDirectory::IFD0, kTagActiveArea) != nullptr; }

std::array<uint32_t, 4> ReaderDNG::ActiveArea() const {
    const IfdEntry* e = Entry(eDirectory::IFD0, kTagActiveArea);
    if (!e) {
        // Without the tag the active area is the whole raw image: top 0, left 0, bottom = height,
        // right = width.
        const glm::ivec2 d = ImageDimensions();
        return {0, 0, static_cast<uint32_t>(d.y), static_cast<uint32_t>(d.x)};
    }
    const auto v = e->Unsigned(4);
    if (v.size() < 4) throw std::runtime_error(TagNotPresent(kTagActiveArea));
    return {v[0], v[1], v[2], v[3]};
}

uint16_t ReaderDNG::Orientation() const {
    const IfdEntry* e = Entry(eDirectory::IFD0, kTagOrientation);
    // Absent or empty means 1, the TIFF default orientation.
    if (!e) return 1;
    const auto v = e->Unsigned(1);
    return v.empty() ? uint16_t{1} : static_cast<uint16_t>(v[0]);
}

// Only JPEG-compressed 12- or 16-bit data can need libjpeg. The first segment's frame header
// decides for the whole image: it needs libjpeg when the header is lossy with precision 12 or 16.
bool ReaderDNG::RequiresLibjpeg() const {
    if (Compression() != 7) return false;
    const uint64_t bits = BitsPerSample();
    if (bits != 12 && bits != 16) return false;
    std::vector<Segment> segments;
    // An unreadable first segment throws here rather than returning false.
    if (!Segments(segments) || segments.empty() || !ValidSegment(segments[0])) {
        throw std::runtime_error("Error reading compressed DNG segment");
    }
    std::vector<uint8_t> bytes(segments[0].count);
    if (!ReadSegment(segments[0], bytes.data())) throw std::runtime_error("Error reading compressed DNG segment");
    const JpegFrameInfo info = ScanJpegFrameHeader(bytes.data(), bytes.size());
    return info.found && !info.Lossless() && (info.precision == 12 || info.precision == 16);
}

bool ReaderDNG::Segments(std::vector<Segment>& out) const {
    ToRaw();
    const bool tiled = TIFFIsTiled(mHandle) != 0;
    const uint64_t n = tiled ? TIFFNumberOfTiles(mHandle) : TIFFNumberOfStrips(mHandle);
    // Every segment needs at least one byte of the file.
    if (n > mSource.Size()) return false;
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        int err = 0;
        out[i].offset = TIFFGetStrileOffsetWithErr(mHandle, i, &err);
        if (err) return false;
        out[i].count = TIFFGetStrileByteCountWithErr(mHandle, i, &err);
        if (err) return false;
    }
    // libtiff replaces a byte count it finds implausible (zero, or short of a single uncompressed
    // strip) by an estimate, which would read past the segment into whatever follows. When the
    // directory lists exactly one offset and count per segment, the stored values are used.
    const IfdEntry* offsets = Entry(eDirectory::RAW, tiled ? 324 : 273);
    const IfdEntry* counts = Entry(eDirectory::RAW, tiled ? 325 : 279);
    // When the counts do not match the segment total, libtiff's values stay.
    if (offsets && counts && offsets->count == n && counts->count == n) {
        const auto o = offsets->Unsigned();
        const auto c = counts->Unsigned();
        if (o.size() == n && c.size() == n) {
            for (size_t i = 0; i < n; ++i) out[i] = {o[i], c[i]};
        }
    }
    return true;
}

bool ReaderDNG::ValidSegment(const Segment& s) const {
    // A zero count and the all-ones count are refused before the range check against the source.
    return s.count != 0 && s.count != std::numeric_limits<uint64_t>::max() && mSource.Contains(s.offset, s.count);
}

bool ReaderDNG::ReadSegment(const Segment& s, uint8_t* buffer) const { return mSource.Read(s.offset, s.count, buffer); }

core::eError ReaderDNG::ReadImageData(std::vector<uint8_t>& output, bool useLibjpeg, std::vector<uint8_t>& scratch,
                                      const std::shared_ptr<core::ThreadPool>& pool) {
    // No full-resolution directory means there is nothing to read.
    if (!mHandle || !mFound) return core::eError::ERROR_READ_FAILED;
    ToRaw();
    uint16_t compression = 0;
    TIFFGetField(mHandle, TIFFTAG_COMPRESSION, &compression);
    if (compression != 1 && compression != 7) return core::eError::ERROR_NOT_SUPPORTED;
    // The frame's size is capped before anything is sized from the file's counts.
    const glm::ivec2 padded = PaddedDimensions();
    // JPEG data is always decoded to 2 bytes per sample.
    const uint64_t bytesPerSample = compression == 1 && BitsPerSample() <= 8 ? 1 : 2;
    uint64_t outputBytes = 0;
    // A 4096×2160 frame at 2 bytes gives 17,694,720 bytes, checked against mMaxOutputBytes.
    if (!CheckedMul(static_cast<uint64_t>(padded.x) * static_cast<uint64_t>(padded.y), bytesPerSample, outputBytes) ||
        outputBytes > mMaxOutputBytes) {
        return core::eError::ERROR_NOT_SUPPORTED;
    }
    std::vector<Segment> segments;
    if (!Segments(segments)) return core::eError::ERROR_READ_FAILED;
    if (compression == 1) return ReadUncompressedImageData(output, scratch, segments);
    // The pool is used only when there are several segments and a pool was given.
    if (segments.size() > 1 && pool) return DecodeCompressedImageDataMulticore(output, useLibjpeg, scratch, segments, *pool);
    return DecodeCompressedImageData(output, useLibjpeg, scratch, segments);
}

core::eError ReaderDNG::ReadUncompressedImageData(std::vector<uint8_t>& output, std::vector<uint8_t>& scratch,
                                                  const std::vector<Segment>& segments) {
    const uint64_t bits = BitsPerSample();
    if (SamplesPerPixel() != 1) return core::eError::ERROR_NOT_SUPPORTED;
    // Only these widths have a copy or unpack path below.
    if (bits != 8 && bits != 10 && bits != 12 && bits != 14 && bits != 16) return core::eError::ERROR_NOT_SUPPORTED;
    const glm::ivec2 padded = PaddedDimensions();
    const bool tiled = IsTiled();
    const uint64_t segmentWidth = tiled ? static_cast<uint64_t>(TileDimensions().x) : static_cast<uint64_t>(padded.x);
    if (tiled && (TileDimensions().x <= 0 || TileDimensions().y <= 0)) return core::eError::ERROR_READ_FAILED;
    const uint64_t bytesPerSample = bits <= 8 ? 1 : 2;
    uint64_t samples = 0, outputBytes = 0;
    if (!CheckedMul(static_cast<uint64_t>(padded.x), static_cast<uint64_t>(padded.y), samples) ||
        !CheckedMul(samples, bytesPerSample, outputBytes) || outputBytes > mMaxOutputBytes) {
        return core::eError::ERROR_NOT_SUPPORTED;
    }
    // An empty frame succeeds only when the file also lists no segments.
    if (samples == 0) return segments.empty() ? core::eError::ERROR_NONE : core::eError::ERROR_READ_FAILED;
    // Strips use the full padded width, so only tiles can fail the divisibility test.
    if (segmentWidth == 0 || samples % segmentWidth != 0) return core::eError::ERROR_READ_FAILED;
    const uint64_t rows = samples / segmentWidth;
    // Rows of packed samples start on a byte.
    const uint64_t stride = (segmentWidth * bits + 7) / 8;
    const uint64_t expectedInput = stride * rows;  // at most 2 x outputBytes
    if (segments.empty()) return core::eError::ERROR_READ_FAILED;
    // The stored rows, read back to back, are segment rows: a tile's rows go to its place in the frame.
    const SegmentGrid grid = tiled ? SegmentGrid{segmentWidth, static_cast<uint64_t>(TileDimensions().y),
                                                 static_cast<uint64_t>(padded.x) / segmentWidth,
                                                 static_cast<uint64_t>(padded.x)}
                                   : SegmentGrid{segmentWidth, rows, 1, segmentWidth};

    // The buffer only grows, so it may be longer than this frame needs.
    if (output.size() < outputBytes) output.resize(outputBytes);
    const bool packed = bits != 8 && bits != 16;
    const bool swap = bits == 16 && TIFFIsByteSwapped(mHandle);
    uint8_t* target = output.data();
    // Only untiled 8-bit and native-order 16-bit data land directly in output; every other case
    // goes through scratch and the loop below.
    if (packed || swap || tiled) {
        if (scratch.size() < expectedInput) scratch.resize(expectedInput);
        target = scratch.data();
    }
    uint64_t done = 0;
    // Segments are read back to back until expectedInput bytes have arrived. The last one is
    // shortened and any left over are ignored: with 3000 expected and two 1600-byte segments, 1600
    // and then 1400 bytes are read.
    for (const Segment& s : segments) {
        if (done == expectedInput) break;
        const Segment part{s.offset, std::min(s.count, expectedInput - done)};
        if (s.count == 0 || s.count == std::numeric_limits<uint64_t>::max() || !mSource.Contains(part.offset, part.count)) {
            return core::eError::ERROR_READ_FAILED;
        }
        if (!ReadSegment(part, target + done)) return core::eError::ERROR_READ_FAILED;
        done += part.count;
    }
    // A file whose segments hold fewer bytes than the frame needs fails here.
    if (done != expectedInput) return core::eError::ERROR_READ_FAILED;
    if (target == output.data()) return core::eError::ERROR_NONE;

    // A null unpacker means a plain copy. That covers 8-bit data and native-order 16-bit data that
    // reached scratch only because it is tiled.
    void (*unpack)(const uint8_t*, uint16_t*, size_t) = bits == 10 ? &UnpackRow10
                                                        : bits == 12 ? &UnpackRow12
                                                        : bits == 14 ? &UnpackRow14
                                                        : swap       ? &CopySwapped16
                                                                     : nullptr;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t* in = scratch.data() + r * stride;
        // Maps stored row r to the sample index of its place in the frame, so a tile's rows land
        // inside that tile's rectangle.
        const uint64_t at = grid.RowOrigin(r);
        if (unpack != nullptr) {
            unpack(in, reinterpret_cast<uint16_t*>(output.data()) + at, segmentWidth);
        } else {
            std::memcpy(output.data() + at * bytesPerSample, in, segmentWidth * bytesPerSample);
        }
    }
    return core::eError::ERROR_NONE;
}

// For strips, each segment's height is the padded height divided by the count: 2160 rows in 8
// strips give 270. With 7 strips each gets 308 rows, covering 2156. That passes here, but the
// final size check in the decoders then fails. For tiles the count must equal tiles across times
// tiles down.
bool ReaderDNG::CompressedLayout(SegmentGrid& grid, uint64_t& outputBytes, size_t segmentCount) const {
    const glm::ivec2 padded = PaddedDimensions();
    if (IsTiled()) {
        const glm::ivec2 t = TileDimensions();
        if (t.x <= 0 || t.y <= 0) return false;
        grid.width = static_cast<uint64_t>(t.x);
        grid.height = static_cast<uint64_t>(t.y);
        // The padded size is a whole number of tiles; every tile has its place.
        grid.across = static_cast<uint64_t>(padded.x) / grid.width;
        if (segmentCount != grid.across * (static_cast<uint64_t>(padded.y) / grid.height)) return false;
    } else {
        if (segmentCount == 0) return false;
        grid.width = static_cast<uint64_t>(padded.x);
        grid.height = static_cast<uint64_t>(padded.y) / segmentCount;
        grid.across = 1;
    }
    // Every segment writes into the full-width frame, so its row stride is the padded width.
    grid.stride = static_cast<uint64_t>(padded.x);
    uint64_t samples = 0, all = 0;
    if (!CheckedMul(static_cast<uint64_t>(padded.x), static_cast<uint64_t>(padded.y), samples) ||
        !CheckedMul(grid.width * grid.height, segmentCount, all) || all > samples || grid.width > UINT32_MAX ||
        grid.height > UINT32_MAX) {
        return false;
    }
    // Compressed output is always 2 bytes per sample.
    outputBytes = samples * 2;
    return true;
}

core::eError ReaderDNG::DecodeCompressedImageData(std::vector<uint8_t>& output, bool useLibjpeg,
                                                  std::vector<uint8_t>& scratch, const std::vector<Segment>& segments) {
    SegmentGrid grid;
    uint64_t outputBytes = 0;
    if (!CompressedLayout(grid, outputBytes, segments.size())) return core::eError::ERROR_READ_FAILED;
    if (outputBytes > mMaxOutputBytes) return core::eError::ERROR_NOT_SUPPORTED;
    uint64_t largest = 0;
    for (const Segment& s : segments) {
        if (!ValidSegment(s)) return core::eError::ERROR_READ_FAILED;
        largest = std::max(largest, s.count);
    }
    const uint64_t bits = BitsPerSample();
    if (output.size() < outputBytes) output.resize(outputBytes);
    // One scratch area the size of the largest segment is reused for every segment in turn.
    if (scratch.size() < largest) scratch.resize(largest);
    const uint32_t dims[2] = {static_cast<uint32_t>(grid.width), static_cast<uint32_t>(grid.height)};
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (!ReadSegment(s, scratch.data())) return core::eError::ERROR_READ_FAILED;
        // Origin(i) is the sample offset of segment i's top-left corner in the frame.
        uint16_t* out = reinterpret_cast<uint16_t*>(output.data()) + grid.Origin(i);
        const core::eError e =
            useLibjpeg ? DecodeJpegSegment(out, scratch.data(), s.count, dims, static_cast<uint32_t>(bits), grid.stride)
                       : DecodeLosslessJpegSegment(out, scratch.data(), s.count, dims, grid.stride);
        // The first failing segment stops decoding and leaves later segments unwritten.
        if (e != core::eError::ERROR_NONE) return e;
    }
    // Succeeds only when the segments together cover exactly the whole padded frame.
    return segments.size() * grid.width * grid.height * 2 == outputBytes ? core::eError::ERROR_NONE
                                                                         : core::eError::ERROR_READ_FAILED;
}

core::eError ReaderDNG::DecodeCompressedImageDataMulticore(std::vector<uint8_t>& output, bool useLibjpeg,
                                                           std::vector<uint8_t>& scratch,
                                                           const std::vector<Segment>& segments, core::ThreadPool& pool) {
    SegmentGrid grid;
    uint64_t outputBytes = 0;
    if (!CompressedLayout(grid, outputBytes, segments.size())) return core::eError::ERROR_READ_FAILED;
    if (outputBytes > mMaxOutputBytes) return core::eError::ERROR_NOT_SUPPORTED;
    // All counts are checked (and summed without overflow: each lies inside the file) before sizing.
    uint64_t total = 0;
    for (const Segment& s : segments) {
        if (!ValidSegment(s)) return core::eError::ERROR_READ_FAILED;
        total += s.count;
        // The compressed total may not exceed twice the output cap.
        if (total > mMaxOutputBytes * 2) return core::eError::ERROR_NOT_SUPPORTED;
    }
    const uint32_t bits = static_cast<uint32_t>(BitsPerSample());
    if (output.size() < outputBytes) output.resize(outputBytes);
    // Unlike the single-threaded path, all segments are held at once because tasks decode in
    // parallel. Scratch is not resized after this, so the pointers given to tasks stay valid.
    if (scratch.size() < total) scratch.resize(total);
    const uint32_t w = static_cast<uint32_t>(grid.width), h = static_cast<uint32_t>(grid.height);
    const uint64_t stride = grid.stride;

    std::vector<std::future<core::eError>> tasks;
    tasks.reserve(segments.size());
    core::eError readError = core::eError::ERROR_NONE;
    uint64_t at = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        uint8_t* in = scratch.data() + at;
        at += s.count;
        if (!ReadSegment(s, in)) {
            readError = core::eError::ERROR_READ_FAILED;
            // A failed read skips the task but keeps looping. Tasks already submitted are still
            // collected below before the error is returned.
            continue;
        }
        // Each task writes its own rectangle of the frame.
        uint16_t* out = reinterpret_cast<uint16_t*>(output.data()) + grid.Origin(i);
        const uint64_t count = s.count;
        // Nothing may leave a pool thread: every failure becomes a code.
        tasks.push_back(pool.Submit([out, in, count, w, h, stride, bits, useLibjpeg]() noexcept -> core::eError {
            try {
                const uint32_t dims[2] = {w, h};
                return useLibjpeg ? DecodeJpegSegment(out, in, count, dims, bits, stride)
                                  : DecodeLosslessJpegSegment(out, in, count, dims, stride);
            } catch (...) {
                return core::eError::ERROR_FAILED;
            }
        }));
    }
    // Every task is waited for before returning, so none outlives the buffers.
    core::eError taskError = core::eError::ERROR_NONE;
    for (auto& t : tasks) {
        const core::eError e = t.get();
        // When several tasks fail, the error from the latest one in segment order is kept.
        if (e != core::eError::ERROR_NONE) taskError = e;
    }
    // A read failure takes precedence over decode failures.
    if (readError != core::eError::ERROR_NONE) return readError;
    if (taskError != core::eError::ERROR_NONE) return taskError;
    return segments.size() * grid.width * grid.height * 2 == outputBytes ? core::eError::ERROR_NONE
                                                                         : core::eError::ERROR_READ_FAILED;
}

// An absent tag gives an empty vector, and no maxCount means no cap. Values are narrowed from
// double to float.
std::vector<float> ReadTagFloats(const ReaderDNG& reader, ReaderDNG::eDirectory directory, uint16_t tag,
                                 std::optional<uint32_t> maxCount) {
    std::vector<float> out;
    const IfdEntry* e = reader.Entry(directory, tag);
    if (!e) return out;
    for (double v : e->Numbers(maxCount ? *maxCount : SIZE_MAX)) out.push_back(static_cast<float>(v));
    return out;
}

// Tag values are row-major while glm is column-major, so v[3r+c] goes to m[c][r]: v[1] (row 0,
// column 1) becomes m[1][0].
glm::mat3 ReadTagMatrix3(const ReaderDNG& reader, ReaderDNG::eDirectory directory, uint16_t tag) {
    const std::vector<float> v = ReadTagFloats(reader, directory, tag, 9);
    if (v.size() < 9) throw std::runtime_error(TagNotPresent(tag));
    glm::mat3 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[c][r] = v[3 * r + c];
    return m;
}

// The first value is truncated to 16 bits. An absent or empty tag returns the fallback when one is
// given and throws otherwise.
uint16_t ReadTagU16(const ReaderDNG& reader, ReaderDNG::eDirectory directory, uint16_t tag, std::optional<uint16_t> fallback) {
    const IfdEntry* e = reader.Entry(directory, tag);
    const auto v = e ? e->Unsigned(1) : std::vector<uint32_t>{};
    if (!v.empty()) return static_cast<uint16_t>(v[0]);
    if (fallback) return *fallback;
    throw std::runtime_error(TagNotPresent(tag));
}

} // namespace velkor::lumivar::io::dng
