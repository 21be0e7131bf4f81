// Linked into the test programs that run the real web view. Tearing down a page, the web engine's own
// Chromium code frees an object through a base of another size; that one check is off for these
// programs alone, every other one stays on.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif
