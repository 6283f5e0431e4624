// A second library for the loader tests, telling itself apart by name.
extern "C" __attribute__((visibility("default"))) int lumivar_test_add(int a, int b) { return a + b + 1000; }
extern "C" __attribute__((visibility("default"))) const char* lumivar_test_name() { return "b"; }
