/* The pad reader's header compiles as C99; the test calls the reader through it. */
#include "sjoy.h"

int sjoy_header_c99_ps2_button(int joy) {
    int (*const get)(int) = sjoy_get_ps2_button;
    return get(joy);
}
