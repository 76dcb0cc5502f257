// The library's one exported symbol. Nothing may cross the C boundary.
#include "cusum/DetectionPipeline.h"

extern "C" __attribute__((visibility("default"))) int main(void) {
    try {
        return tessaline::cusum::run_library_call();
    } catch (...) {
        return 1;
    }
}
