// The embedded browser never tears down its engine's singletons, and its
// script engine allocates from generated code that has no module to name in
// a suppression: in a build with the address sanitizer, this test checks the
// memory it touches but not what the browser keeps at exit.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
