#include "demo.h"

int main(int /*argc*/, char ** /*argv*/) {
    return demo_main();
}
