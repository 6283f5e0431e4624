kernel void blank_name(global float* x) { x[0] = 1.0f; }
