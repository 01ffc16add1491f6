// A tiny shared library that the loader tests open: one exported function and one kept hidden.
extern "C" {

__attribute__((visibility("default"))) int probe_add(int a, int b) { return a + b; }

int probe_hidden(int a) { return -a; }
}
