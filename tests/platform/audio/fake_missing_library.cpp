// A library that the fake backend needs and that the loader cannot find (it is built outside
// every search path, and the backend carries no path to it).
__attribute__((visibility("default"))) int tsl_fake_missing_library_value() {
    return 1;
}
