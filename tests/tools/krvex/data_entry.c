/* A broken plug-in for the tests: it holds code, but its initialize_model
 * is a data symbol, not a function. */
__attribute__((visibility("default"))) const unsigned char initialize_model[64] = {0xff, 0xff};

__attribute__((visibility("default"))) int data_entry_code(int x) { return x + 1; }
