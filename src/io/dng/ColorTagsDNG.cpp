/*
 * Reads the colour tags of IFD0 into a DngColorTags. The first colour matrix and its illuminant
 * are always read. The second matrix set and the forward matrices are read only when their tags
 * are present. The as-shot white comes last, either as a neutral or as an xy point.
 */
#include "io/dng/ColorTagsDNG.h"

namespace velkor::lumivar::io::dng {

maths::color::DngColorTags ReadDngColorTags(const ReaderDNG& reader) {
    using D = ReaderDNG::eDirectory;
    maths::color::DngColorTags tags;
    // Presence is tested up front so that the optional matrices are read only for tags that exist.
    const bool hasColorMatrix2 = reader.Entry(D::IFD0, 50722) != nullptr;
    const bool hasForwardMatrix = reader.Entry(D::IFD0, 50964) != nullptr;
    tags.colorMatrix1 = ReadTagMatrix3(reader, D::IFD0, 50721);
    tags.calibrationIlluminant1 = ReadTagU16(reader, D::IFD0, 50778, 0);
    if (hasColorMatrix2) {
        tags.colorMatrix2 = ReadTagMatrix3(reader, D::IFD0, 50722);
        tags.calibrationIlluminant2 = ReadTagU16(reader, D::IFD0, 50779, 0);
        // forwardMatrix2 needs both the second colour matrix and forwardMatrix1's tag. With only
        // the forward tag present, forwardMatrix1 alone is filled.
        if (hasForwardMatrix) tags.forwardMatrix2 = ReadTagMatrix3(reader, D::IFD0, 50965);
    }
    if (hasForwardMatrix) tags.forwardMatrix1 = ReadTagMatrix3(reader, D::IFD0, 50964);
    // A neutral with all three values wins, and the xy white is read only when it is missing. With
    // neither, both fields keep their defaults.
    if (const auto n = ReadTagFloats(reader, D::IFD0, 50728, 3); n.size() == 3) {
        tags.asShotNeutral = glm::vec3(n[0], n[1], n[2]);
    } else if (const auto xy = ReadTagFloats(reader, D::IFD0, 50729, 2); xy.size() == 2) {
        tags.asShotWhiteXY = glm::vec2(xy[0], xy[1]);
    }
    return tags;
}

} // namespace velkor::lumivar::io::dng
