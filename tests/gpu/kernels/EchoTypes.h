/*
 * Writes a Matrix4x4's four rows as sixteen consecutive floats, row0 first, into a global float
 * buffer.
 */
#ifndef ECHO_TYPES_H
#define ECHO_TYPES_H
#include "EchoBase.h"

inline void StoreRows(__global float* out, Matrix4x4 m) {
    vstore4(m.row0, 0, out);
    vstore4(m.row1, 1, out);
    vstore4(m.row2, 2, out);
    vstore4(m.row3, 3, out);
}
#endif
