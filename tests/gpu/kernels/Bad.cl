__kernel void Bad(__global int* out) { out[0] = 1 +; }
