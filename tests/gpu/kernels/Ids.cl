// Writes 1 + 100 y + x at (x, y) of a width-wide grid: shows which work items ran.
__kernel void Ids(__global int* out, int width) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    out[y * width + x] = 1 + 100 * y + x;
}
