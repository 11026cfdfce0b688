#include "sprites.h"

int main(int /*argc*/, char ** /*argv*/) {
    return sprites::run();
}
