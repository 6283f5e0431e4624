#warning "this kernel warns"
__kernel void Warn(__global int* out) { out[0] = 1; }
