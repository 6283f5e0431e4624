/*
 * Copies a range out of the in-memory buffer after a bounds check that cannot overflow, so any
 * read past the end returns false.
 */
#include "io/quicktime/ByteSource.h"

#include <cstring>

namespace velkor::lumivar::io::quicktime {

bool MemoryByteSource::ReadAt(uint64_t offset, void* dst, size_t count) const {
    if (offset > mBytes.size() || count > mBytes.size() - offset) {
        return false;
    }
    if (count != 0) {
        std::memcpy(dst, mBytes.data() + offset, count);
    }
    return true;
}

} // namespace velkor::lumivar::io::quicktime
