// A stand-in for the detection library that fails the way a locked output file does: result 3,
// having written nothing. The GUI tests load it in place of lib/libcusum.so.
extern "C" __attribute__((visibility("default"))) int main(void) {
    return 3;
}
