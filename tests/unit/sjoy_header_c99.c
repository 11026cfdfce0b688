/* The pad reader's header compiles as C99; the test calls the reader through it. */
#include "sjoy.h"

int sjoy_header_c99_ps2_button(int joy) {
    int (*const get)(int) = sjoy_get_ps2_button;
    return get(joy);
}

/* The pad word's names, as a C program spells them. */
int sjoy_header_c99_names(void) {
    return SJOY_BUTTON(8) | SJOY_LEFT | SJOY_DOWN | SJOY_UP | SJOY_RIGHT;
}
