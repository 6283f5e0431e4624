// Linked into every test binary.
//
// LeakSanitizer's exit-time scan now and then dies ("Tracer caught signal 11") in a process that ran
// programs on pocl, on what pocl leaves behind: its threads and the kernel modules it loaded and
// unloaded. A test process that loaded pocl therefore skips that scan. Every process that did not keeps
// it, and object lifetimes are leak-checked on the recording GPU context in those processes.
#include <fstream>
#include <string>

extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libpocl") != std::string::npos) {
            return 1;
        }
    }
    return 0;
}
