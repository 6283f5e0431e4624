// Opens the fuzzer's bytes as a WAV file by path (through a memory file, as the track opens files)
// and reads ranges chosen from the input's last bytes.
#include "audio/TrackWav.h"
#include "audio/WavFile.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace velkor::lumivar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("wav", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        written += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        audio::TrackWav track(0, path);
        const audio::WavFile file(path);
        const uint64_t frames = file.FrameCount();
        // Three ranges from the input's tail: position and count.
        uint64_t seed = 0;
        std::memcpy(&seed, data + (size >= 8 ? size - 8 : 0), std::min<size_t>(size, 8));
        std::vector<uint8_t> buffer;
        for (int i = 0; i < 3; ++i) {
            const uint64_t position = frames ? (seed >> (i * 16)) % (frames + 2) : (seed & 3);
            // Up to 64 frames past the end, and at most 1 MiB: the reader writes what the caller asks
            // for, so the harness bounds its own buffer (the track's buffer is bounded by the data
            // present). A bound of 1 MiB for every input spent most of each run zeroing the buffer.
            const uint64_t limit = std::min<uint64_t>(frames + 64, (uint64_t{1} << 20) / file.BlockAlign());
            const uint64_t count = (seed >> (i * 8 + 3)) % (1 + limit);
            buffer.resize(static_cast<size_t>(count * file.BlockAlign()));
            const uint64_t got = file.Read(position, count, buffer.data());
            if (got > count || (position < frames && got != std::min(count, frames - position))) {
                __builtin_trap();
            }
            if (track.SampleFormat() != AUDIO_FORMAT_UNSUPPORTED) {
                std::optional<uint64_t> at = position;
                (void)track.Read(count, at, [&](const std::vector<uint8_t>& b) {
                    if (b.size() < count * file.BlockAlign()) {
                        __builtin_trap();
                    }
                });
            }
        }
    } catch (const std::runtime_error&) {
        // Refused at open: the expected answer to most inputs.
    }
    ::close(fd);
    return 0;
}
