/* Uses the vector math library: a point pushed through a view-screen matrix. */
#include <ps2math.h>
#include <stdio.h>

int main(void) {
    ps2Samp0FMATRIX m;
    ps2Samp0FVECTOR p = {1.0f, 2.0f, 2.0f, 1.0f};
    ps2Samp0IVECTOR v;
    ps2Samp0ViewScreenMatrix(m, 2.0f, 1.0f, 0.5f, 10.0f, 20.0f, 0.0f, 100.0f, 1.0f, 11.0f);
    float q = ps2Samp0RotTransPers(v, m, p, 1);
    printf("%g %d %d %d %d\n", q, v[0], v[1], v[2], v[3]);
    return 0;
}
