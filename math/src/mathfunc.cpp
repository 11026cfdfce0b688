// Vector math library. Every sum is written out in index order so the compiler keeps it:
// the build forbids contraction and never enables reassociation.
#include "ps2math.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "division by zero must give infinities");
static_assert(sizeof(ps2Samp0FMATRIX) == 64 && sizeof(ps2Samp0IVECTOR) == 16);

namespace {

// Truncation toward zero without undefined behaviour: out-of-range values saturate and
// NaN gives 0. Every float fits a double exactly, so one version serves both.
inline int to_int(double d) {
    if (d != d) return 0;
    d = d > 2147483647.0 ? 2147483647.0 : d;
    d = d < -2147483648.0 ? -2147483648.0 : d;
    return static_cast<int>(d);
}

inline void copy_matrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1) {
    std::memcpy(m0, m1, sizeof(ps2Samp0FMATRIX));
}

void set_identity(ps2Samp0FMATRIX m) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = i == j ? 1.0f : 0.0f;
}

} // namespace

extern "C" {

void ps2Samp0ApplyMatrix(ps2Samp0FVECTOR v0, const ps2Samp0FMATRIX m0, const ps2Samp0FVECTOR v1) {
    float v[4];
    for (int i = 0; i < 4; i++)
        v[i] = v1[0] * m0[i][0] + v1[1] * m0[i][1] + v1[2] * m0[i][2] + v1[3] * m0[i][3];
    std::memcpy(v0, v, sizeof v);
}

void ps2Samp0MulMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FMATRIX m2) {
    ps2Samp0FMATRIX m;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = m1[i][0] * m2[0][j] + m1[i][1] * m2[1][j] + m1[i][2] * m2[2][j] +
                      m1[i][3] * m2[3][j];
    copy_matrix(m0, m);
}

void ps2Samp0OuterProduct(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2) {
    v0[0] = v1[1] * v2[2] - v1[2] * v2[1];
    v0[1] = v1[2] * v2[0] - v1[0] * v2[2];
    v0[2] = v1[0] * v2[1] - v1[1] * v2[0];
    v0[3] = 0.0f;
}

float ps2Samp0InnerProduct(const ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1) {
    return v0[0] * v1[0] + v0[1] * v1[1] + v0[2] * v1[2];
}

void ps2Samp0Normalize(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1) {
    float s = v1[0] * v1[0] + v1[1] * v1[1] + v1[2] * v1[2];
    float norm = static_cast<float>(std::sqrt(static_cast<double>(s)));
    if (!(norm > 0.0f)) return;
    float dnorm = static_cast<float>(1.0 / static_cast<double>(norm));
    v0[0] = v1[0] * dnorm;
    v0[1] = v1[1] * dnorm;
    v0[2] = v1[2] * dnorm;
    v0[3] = v1[3];
}

void ps2Samp0TransposeMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1) {
    ps2Samp0FMATRIX t;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            t[i][j] = m1[j][i];
    copy_matrix(m0, t);
}

void ps2Samp0InversMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1) {
    ps2Samp0FMATRIX m;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m[i][j] = m1[j][i];
    for (int i = 0; i < 3; i++)
        m[i][3] = -(m1[0][3] * m[i][0] + m1[1][3] * m[i][1] + m1[2][3] * m[i][2]);
    m[3][0] = m[3][1] = m[3][2] = 0.0f;
    m[3][3] = 1.0f;
    copy_matrix(m0, m);
}

void ps2Samp0AddVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2) {
    for (int i = 0; i < 4; i++)
        v0[i] = v1[i] + v2[i];
}

void ps2Samp0SubVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2) {
    for (int i = 0; i < 4; i++)
        v0[i] = v1[i] - v2[i];
}

void ps2Samp0MulVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2) {
    for (int i = 0; i < 4; i++)
        v0[i] = v1[i] * v2[i];
}

void ps2Samp0ScaleVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, float t) {
    for (int i = 0; i < 4; i++)
        v0[i] = v1[i] * t;
}

void ps2Samp0TransMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FVECTOR tv) {
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m0[i][j] = m1[i][j];
    for (int i = 0; i < 4; i++)
        m0[i][3] = m1[i][3] + tv[i];
}

void ps2Samp0CopyVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1) {
    // memmove: the very same array is allowed, and a byte copy keeps NaN payloads.
    std::memmove(v0, v1, sizeof(ps2Samp0FVECTOR));
}

void ps2Samp0CopyMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1) {
    std::memmove(m0, m1, sizeof(ps2Samp0FMATRIX));
}

void ps2Samp0FTOI0Vector(ps2Samp0IVECTOR v0, const ps2Samp0FVECTOR v1) {
    for (int i = 0; i < 4; i++)
        v0[i] = to_int(v1[i]);
}

void ps2Samp0ITOF0Vector(ps2Samp0FVECTOR v0, const ps2Samp0IVECTOR v1) {
    for (int i = 0; i < 4; i++)
        v0[i] = static_cast<float>(v1[i]);
}

void ps2Samp0UnitMatrix(ps2Samp0FMATRIX m0) {
    set_identity(m0);
}

void ps2Samp0RotMatrixX(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float rx) {
    float c = cosf(rx), s = sinf(rx);
    ps2Samp0FMATRIX rot;
    set_identity(rot);
    rot[1][1] = c;
    rot[1][2] = -s;
    rot[2][1] = s;
    rot[2][2] = c;
    ps2Samp0MulMatrix(m0, rot, m1);
}

void ps2Samp0RotMatrixY(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float ry) {
    float c = cosf(ry), s = sinf(ry);
    ps2Samp0FMATRIX rot;
    set_identity(rot);
    rot[0][0] = c;
    rot[0][2] = -s;
    rot[2][0] = s;
    rot[2][2] = c;
    ps2Samp0MulMatrix(m0, rot, m1);
}

void ps2Samp0RotMatrixZ(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float rz) {
    float c = cosf(rz), s = sinf(rz);
    ps2Samp0FMATRIX rot;
    set_identity(rot);
    rot[0][0] = c;
    rot[0][1] = -s;
    rot[1][0] = s;
    rot[1][1] = c;
    ps2Samp0MulMatrix(m0, rot, m1);
}

void ps2Samp0RotMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FVECTOR rot) {
    // Read the angles first: rot may lie inside m0.
    float rx = rot[0], ry = rot[1], rz = rot[2];
    ps2Samp0RotMatrixZ(m0, m1, rz);
    ps2Samp0RotMatrixY(m0, m0, ry);
    ps2Samp0RotMatrixX(m0, m0, rx);
}

void ps2Samp0ClampVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, float min, float max) {
    float vect[4];
    for (int i = 0; i < 4; i++) {
        if (v1[i] < min)
            vect[i] = min;
        else if (v1[i] > max)
            vect[i] = max;
        else
            vect[i] = v1[i];
    }
    std::memcpy(v0, vect, sizeof vect);
}

void ps2Samp0DumpVector(const char *s, const ps2Samp0FVECTOR v) {
    fputs(s, stdout);
    printf("\t[%8d,%8d,%8d,%8d]\n\r", to_int(v[0]), to_int(v[1]), to_int(v[2]), to_int(v[3]));
}

void ps2Samp0DumpMatrix(const char *s, const ps2Samp0FMATRIX m) {
    puts(s);
    for (int i = 0; i < 4; i++)
        printf("\t[%8d,%8d,%8d,%8d]\n\r", to_int(m[i][0] * 10.0f), to_int(m[i][1] * 10.0f),
               to_int(m[i][2] * 10.0f), to_int(m[i][3] * 10.0f));
}

void ps2Samp0CameraMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR p, const ps2Samp0FVECTOR zd,
                          const ps2Samp0FVECTOR yd) {
    ps2Samp0FMATRIX m0;
    ps2Samp0FVECTOR xd;
    set_identity(m0);
    ps2Samp0OuterProduct(xd, yd, zd);
    ps2Samp0Normalize(m0[0], xd);
    ps2Samp0Normalize(m0[2], zd);
    ps2Samp0OuterProduct(m0[1], m0[2], m0[0]);
    ps2Samp0TransposeMatrix(m0, m0);
    ps2Samp0TransMatrix(m0, m0, p);
    ps2Samp0InversMatrix(m, m0);
}

void ps2Samp0RotCameraMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR p, const ps2Samp0FVECTOR zd,
                             const ps2Samp0FVECTOR yd, const ps2Samp0FVECTOR rot) {
    ps2Samp0FMATRIX work;
    ps2Samp0FVECTOR direction, vertical, position;
    set_identity(work);
    ps2Samp0RotMatrixX(work, work, rot[0]);
    ps2Samp0RotMatrixY(work, work, rot[1]);
    ps2Samp0RotMatrixZ(work, work, rot[2]);
    ps2Samp0ApplyMatrix(direction, work, zd);
    ps2Samp0ApplyMatrix(vertical, work, yd);
    ps2Samp0ApplyMatrix(position, work, p);
    ps2Samp0CameraMatrix(m, position, direction, vertical);
}

void ps2Samp0NormalLightMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR l0,
                               const ps2Samp0FVECTOR l1, const ps2Samp0FVECTOR l2) {
    const float *l[3] = {l0, l1, l2};
    for (int k = 0; k < 3; k++) {
        ps2Samp0FVECTOR t;
        ps2Samp0ScaleVector(t, l[k], -1.0f);
        ps2Samp0Normalize(m[k], t);
    }
    m[3][0] = m[3][1] = m[3][2] = 0.0f;
    m[3][3] = 1.0f;
}

void ps2Samp0LightColorMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR c0, const ps2Samp0FVECTOR c1,
                              const ps2Samp0FVECTOR c2, const ps2Samp0FVECTOR a) {
    ps2Samp0CopyVector(m[0], c0);
    ps2Samp0CopyVector(m[1], c1);
    ps2Samp0CopyVector(m[2], c2);
    ps2Samp0CopyVector(m[3], a);
    ps2Samp0TransposeMatrix(m, m);
}

void ps2Samp0NormalColorVector(ps2Samp0IVECTOR c0, const ps2Samp0FMATRIX local_light,
                               const ps2Samp0FMATRIX light_color, const ps2Samp0FVECTOR v0,
                               const ps2Samp0FVECTOR c1) {
    ps2Samp0FVECTOR vect;
    ps2Samp0ApplyMatrix(vect, local_light, v0);
    ps2Samp0ClampVector(vect, vect, 0.0f, 1.0f);
    ps2Samp0ApplyMatrix(vect, light_color, vect);
    ps2Samp0MulVector(vect, c1, vect);
    ps2Samp0ClampVector(vect, vect, 0.0f, 255.0f);
    ps2Samp0FTOI0Vector(c0, vect);
}

void ps2Samp0ViewScreenMatrix(ps2Samp0FMATRIX m, float scrz, float ax, float ay, float cx, float cy,
                              float zmin, float zmax, float nearz, float farz) {
    float cz, az;
    if (nearz == farz) {
        // No depth range to spread: give every point the near plane's depth.
        cz = zmax;
        az = 0.0f;
    } else {
        cz = ((-zmax) * nearz + zmin * farz) / ((-nearz) + farz);
        az = ((farz * nearz) * ((-zmin) + zmax)) / ((-nearz) + farz);
    }
    ps2Samp0FMATRIX mt;
    set_identity(m);
    m[0][0] = scrz;
    m[1][1] = scrz;
    m[2][2] = 0.0f;
    m[3][3] = 0.0f;
    m[3][2] = 1.0f;
    m[2][3] = 1.0f;
    set_identity(mt);
    mt[0][0] = ax;
    mt[1][1] = ay;
    mt[2][2] = az;
    mt[0][3] = cx;
    mt[1][3] = cy;
    mt[2][3] = cz;
    ps2Samp0MulMatrix(m, mt, m);
}

float ps2Samp0RotTransPers(ps2Samp0IVECTOR v0, const ps2Samp0FMATRIX m0, const ps2Samp0FVECTOR v1,
                           int mode) {
    ps2Samp0FVECTOR retv;
    ps2Samp0ApplyMatrix(retv, m0, v1);
    float divw = static_cast<float>(1.0 / static_cast<double>(retv[3]));
    retv[0] *= divw;
    retv[1] *= divw;
    retv[2] *= divw;
    v0[0] = to_int(static_cast<double>(retv[0]) * 16.0);
    v0[1] = to_int(static_cast<double>(retv[1]) * 16.0);
    if (mode == 0) {
        v0[2] = to_int(static_cast<double>(retv[2]) * 16.0);
        v0[3] = to_int(static_cast<double>(retv[3]) * 16.0);
    } else {
        v0[2] = to_int(retv[2]);
        v0[3] = to_int(retv[3]);
    }
    return divw;
}

} // extern "C"
