/*
 * Translates core error numbers into the editor's result numbers. There is one table for
 * synchronous handlers and one for asynchronous handlers, which give different answers for the
 * same error. IsError tells which host results the editor does not treat as failures.
 */
#include "premiere-pro/ImporterLumivar/HostResult.h"

namespace velkor::lumivar::vuzavoraziv {

i32 ToHostResult(core::eError error) {
    // Errors not listed here become 5 (HOST_RESULT_BAD_FORMAT).
    switch (static_cast<u32>(error)) {
    case 0: return 0;
    case 3: case 20: return 2;
    case 4: case 19: return 31;
    case 5: case 6: return 29;
    case 7: case 8: case 9: case 27: return 5;
    case 10: case 17: return 5;
    case 12: return 28;
    case 16: case 33: return 4;
    case 18: return 5;
    default: return 5;
    }
}

i32 ToHostAsyncResult(core::eError error) {
    // Errors not listed here become 2. The same error can differ between the two tables: 19 gives
    // 31 synchronously but 1 here.
    switch (static_cast<u32>(error)) {
    case 0: return 0;
    case 3: case 20: return 2;
    case 4: return 2;
    case 19: return 1;
    case 5: case 6: return 2;
    case 7: case 8: case 9: case 27: return 1;
    case 10: case 17: return 3;
    case 12: return 3;
    case 16: case 33: return 2;
    case 18: return 4;
    default: return 2;
    }
}

// 0 and the listed informational results, such as 24 and 28, count as non-errors. Every other
// number, including 2, 4 and 5, counts as an error.
bool IsError(i32 hostResult) {
    switch (hostResult) {
    case 0: case 3: case 12:
    case 14: case 15: case 16: case 17: case 18: case 19: case 20:
    case 24: case 25: case 28: case 31: case 40: case 43:
    case 100: case 101: case 102: case 255: case 300: case 301: case 400:
        return false;
    default:
        return true;
    }
}

} // namespace velkor::lumivar::vuzavoraziv
