// A carried program whose exported symbol name is a tail of the DT_RPATH
// placeholder: the linker stores it inside the placeholder, and the bundle
// builder must refuse the program.
extern "C" void rrrrrrrr() {}

int main() { return 0; }
