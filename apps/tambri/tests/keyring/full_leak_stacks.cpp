// LeakSanitizer's settings for the keyring tests when built with AddressSanitizer: whole stacks for
// every allocation, because glib and libsecret keep no frame pointers, so the quick unwinder stops at
// g_malloc and a leak of ours through libsecret could not be told from libsecret's own.
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
