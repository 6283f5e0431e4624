#pragma once

#include <dlfcn.h>

namespace velkor::lumivar::testing {

// Which libcuda.so.1 this process finds: none, the toolkit's stub (every call answers 34), our fake
// driver (it exports fakecuda_* controls), or a real driver (tests skip there: it has devices of its own).
enum class DriverState { Absent, Stub, Fake, Real };

inline DriverState CurrentDriverState() {
    static const DriverState state = [] {
        void* library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return DriverState::Absent;
        if (dlsym(library, "fakecuda_reset") != nullptr)
            return DriverState::Fake;
        using Version = int (*)(int*);
        auto version = reinterpret_cast<Version>(dlsym(library, "cuDriverGetVersion"));
        int number = 0;
        if (version != nullptr && version(&number) == 34)
            return DriverState::Stub;
        return DriverState::Real;
    }();
    return state;
}

inline const char* StateName(DriverState state) {
    switch (state) {
    case DriverState::Absent: return "no driver";
    case DriverState::Stub: return "the stub driver";
    case DriverState::Fake: return "the fake driver";
    default: return "a real driver";
    }
}

} // namespace velkor::lumivar::testing

// Skips the test unless the process found the driver library it is about.
#define LUMIVAR_REQUIRE_DRIVER(expected)                                                                    \
    do {                                                                                                   \
        if (::velkor::lumivar::testing::CurrentDriverState() != (expected))                                \
            GTEST_SKIP() << "runs with " << ::velkor::lumivar::testing::StateName(expected) << ", found "  \
                         << ::velkor::lumivar::testing::StateName(                                         \
                                ::velkor::lumivar::testing::CurrentDriverState());                         \
    } while (false)
