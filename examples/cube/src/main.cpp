#include "cube.h"

int main(int /*argc*/, char ** /*argv*/) {
    return cube::run();
}
