// A library for the loader tests: the complete table.
extern "C" __attribute__((visibility("default"))) int lumivar_test_add(int a, int b) { return a + b; }
extern "C" __attribute__((visibility("default"))) const char* lumivar_test_name() { return "a"; }
