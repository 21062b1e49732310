// Sanitized builds (ZEV_SANITIZE): the runtime reads these before main, so
// every way of running a test program, and every helper program a test
// starts, gets our suppressions; *SAN_OPTIONS still add to them.
#ifdef ZEV_SANITIZER_SUPPRESSIONS_DIR
extern "C" {
__attribute__((used, visibility("default"))) const char* __tsan_default_options() {
    return "suppressions=" ZEV_SANITIZER_SUPPRESSIONS_DIR "/tsan.supp:halt_on_error=1:second_deadlock_stack=1";
}
__attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "suppressions=" ZEV_SANITIZER_SUPPRESSIONS_DIR
           "/asan.supp:detect_stack_use_after_return=1:strict_string_checks=1";
}
__attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "suppressions=" ZEV_SANITIZER_SUPPRESSIONS_DIR "/lsan.supp";
}
__attribute__((used, visibility("default"))) const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}
#endif
