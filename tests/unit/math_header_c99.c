/* The math header compiles as C99 and its types have the sizes of plain arrays. */
#include "ps2math.h"

#define CHECK(name, cond) typedef char name[(cond) ? 1 : -1]
CHECK(fvector_is_four_floats, sizeof(ps2Samp0FVECTOR) == 16);
CHECK(ivector_is_four_ints, sizeof(ps2Samp0IVECTOR) == 16);
CHECK(fmatrix_is_sixteen_floats, sizeof(ps2Samp0FMATRIX) == 64);

/* Rotates from C: the C++ test compares it with the same call made from C++. */
void math_c99_rotate(ps2Samp0FMATRIX m0, float angle) {
    ps2Samp0FMATRIX unit;
    ps2Samp0FVECTOR rot = {angle, angle, angle, 0.0f};
    ps2Samp0UnitMatrix(unit);
    ps2Samp0RotMatrix(m0, unit, rot);
}
