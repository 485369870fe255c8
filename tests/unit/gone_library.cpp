// A shared library that the "missing library" release stand-in is linked against and that
// is never installed beside it: starting that program fails in the system's loader.
int goneLibraryValue() { return 7; }
