/* ps2math.h - vector math library (mathfunc): four-component vectors and 4x4 matrices,
 * rotations, rigid inverse, camera, parallel-light colouring and perspective projection.
 *
 * Conventions
 * - Storage is row-major: m[i] is row i, m[i][j] the element in row i, column j; the 16
 *   floats lie row after row. Vector indices 0, 1, 2, 3 are x, y, z, w.
 * - Vectors are columns standing on the right of a matrix:
 *   (m v)[i] = m[i][0] v[0] + m[i][1] v[1] + m[i][2] v[2] + m[i][3] v[3].
 * - Product order: (m1 m2)[i][j] = sum over k of m1[i][k] m2[k][j], so applying m1 m2 is
 *   applying m2 first, then m1; the left operand is the transform applied last. An affine
 *   transform keeps its linear part in rows/columns 0-2, its translation in column 3
 *   (rows 0-2) and (0, 0, 0, 1) in row 3.
 * - Angles are radians; rotations use sinf and cosf.
 * - Precision: single precision throughout. Sums of products are accumulated from index 0
 *   upward, ((p0 + p1) + p2) + p3, never fused or reordered. Double precision only where
 *   stated: the square root and reciprocal of ps2Samp0Normalize, the reciprocal of W and the
 *   scaled conversions of ps2Samp0RotTransPers (operand widened, result narrowed). Results
 *   are exact to single-precision rounding, not to the last bit of another rounding mode.
 * - Float to integer conversions truncate toward zero; values beyond the 32-bit range give
 *   INT32_MAX or INT32_MIN (infinities included) and a NaN gives 0. This holds for every
 *   conversion of the library: ps2Samp0FTOI0Vector, both modes of ps2Samp0RotTransPers and
 *   the dump functions. Integer to float rounds to nearest (integers beyond 2^24).
 * - Aliasing: functions marked [any] build their result in a local temporary and accept a
 *   destination overlapping any operand. Functions marked [same] accept a destination that
 *   is the very same array as an operand, nothing partly overlapping. [none]: the
 *   destination must be distinct from the operands.
 * - No state, no allocation, no validation, no errors: every input gives a result, and
 *   every function may run on several threads at once on disjoint data.
 * - Input matrices are const-qualified; C before C23 accepts a non-const argument, with a
 *   warning only under -Wpedantic.
 */
#ifndef PS2MATH_H
#define PS2MATH_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------
 * Types: plain arrays, passed by reference.
 * ------------------------------------------------------------------------------- */

typedef float ps2Samp0FVECTOR[4];           /* x, y, z, w */
typedef int ps2Samp0IVECTOR[4];             /* 32-bit integers: coordinates or colours */
typedef ps2Samp0FVECTOR ps2Samp0FMATRIX[4]; /* row-major 4x4 */

/* ---------------------------------------------------------------------------------
 * Vectors and matrices. The first parameter is the result.
 * ------------------------------------------------------------------------------- */

/* v0 = m0 v1, all four components (w not special). [any] */
void ps2Samp0ApplyMatrix(ps2Samp0FVECTOR v0, const ps2Samp0FMATRIX m0, const ps2Samp0FVECTOR v1);
/* m0 = m1 m2: m2 acts first. MulMatrix(m, m, m) squares m. [any] */
void ps2Samp0MulMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FMATRIX m2);
/* v0 = v1 x v2 (x, y, z), v0[3] = 0; the inputs' w is ignored. [none] */
void ps2Samp0OuterProduct(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2);
/* Returns v0 . v1 over x, y, z; w is ignored. */
float ps2Samp0InnerProduct(const ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1);
/* v0 = v1 with x, y, z scaled to unit length, w copied. A length that is not greater than
 * 0 (zero, NaN) leaves v0 entirely unchanged. [same] */
void ps2Samp0Normalize(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1);
/* m0 = transpose of m1. [any] */
void ps2Samp0TransposeMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1);
/* m0 = inverse of m1 taken as rotation R plus translation t: block R^T, column 3 = -R^T t,
 * row 3 = (0, 0, 0, 1). Exact only for orthonormal R; row 3 of m1 is ignored. [any] */
void ps2Samp0InversMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1);
/* v0 = v1 + v2, all four components. [same] */
void ps2Samp0AddVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2);
/* v0 = v1 - v2, all four components. [same] */
void ps2Samp0SubVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2);
/* v0 = v1 * v2 component by component, all four. [same] */
void ps2Samp0MulVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, const ps2Samp0FVECTOR v2);
/* v0 = v1 * t, all four components. [same] */
void ps2Samp0ScaleVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, float t);
/* m0 = m1 with tv added to all four rows of column 3: pass tv with w = 0 to stay affine
 * (w = 1 raises m0[3][3] by 1). [same] */
void ps2Samp0TransMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FVECTOR tv);
/* v0 = v1, bit patterns unchanged. [same] */
void ps2Samp0CopyVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1);
/* m0 = m1, bit patterns unchanged. [same] */
void ps2Samp0CopyMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1);
/* v0 = v1 truncated toward zero; out of range saturates, NaN gives 0. */
void ps2Samp0FTOI0Vector(ps2Samp0IVECTOR v0, const ps2Samp0FVECTOR v1);
/* v0 = v1 converted to float (nearest, beyond 2^24). */
void ps2Samp0ITOF0Vector(ps2Samp0FVECTOR v0, const ps2Samp0IVECTOR v1);
/* m0 = identity. */
void ps2Samp0UnitMatrix(ps2Samp0FMATRIX m0);
/* m0 = Rx(rx) m1, rx in radians; a quarter turn maps +y to +z, +z to -y. [any] */
void ps2Samp0RotMatrixX(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float rx);
/* m0 = Ry(ry) m1, ry in radians; a quarter turn maps +x to +z, +z to -x. [any] */
void ps2Samp0RotMatrixY(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float ry);
/* m0 = Rz(rz) m1, rz in radians; a quarter turn maps +x to +y, +y to -x. [any] */
void ps2Samp0RotMatrixZ(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, float rz);
/* m0 = Rx(rot[0]) Ry(rot[1]) Rz(rot[2]) m1: turns about z first, then y, then x;
 * radians; rot[3] unread. [any] */
void ps2Samp0RotMatrix(ps2Samp0FMATRIX m0, const ps2Samp0FMATRIX m1, const ps2Samp0FVECTOR rot);
/* v0 = v1 with each of the four components clamped: below min gives min (tested first),
 * else above max gives max, else (NaN too) the component unchanged. [any] */
void ps2Samp0ClampVector(ps2Samp0FVECTOR v0, const ps2Samp0FVECTOR v1, float min, float max);
/* Prints s unchanged, then on the same line "\t[%8d,%8d,%8d,%8d]\n\r" of v truncated. */
void ps2Samp0DumpVector(const char *s, const ps2Samp0FVECTOR v);
/* Prints s and a line feed, then four such rows of 10 m[i][j] truncated (one decimal in
 * fixed point), row 0 first. */
void ps2Samp0DumpMatrix(const char *s, const ps2Samp0FMATRIX m);

/* ---------------------------------------------------------------------------------
 * Camera, lighting and projection. Camera space looks along +z; +y follows the vertical
 * vector; +x is along yd x zd.
 * ------------------------------------------------------------------------------- */

/* m = view matrix of a camera at p looking along zd with vertical yd: rows 0-2 the unit
 * axes x, y, z, column 3 = -(p . axis), row 3 = (0, 0, 0, 1). Lengths and w of the inputs
 * do not matter. yd parallel to zd (or zero) gives x axis (1, 0, 0); zero zd gives z axis
 * (0, 0, 1). m is written last, so it may share storage with the inputs. */
void ps2Samp0CameraMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR p, const ps2Samp0FVECTOR zd,
                          const ps2Samp0FVECTOR yd);
/* As ps2Samp0CameraMatrix after p, zd and yd are turned together about the world origin by
 * Rz(rot[2]) Ry(rot[1]) Rx(rot[0]): about x first, then y, then z (the opposite order of
 * ps2Samp0RotMatrix); radians; rot[3] unread. m may share storage with the inputs. */
void ps2Samp0RotCameraMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR p, const ps2Samp0FVECTOR zd,
                             const ps2Samp0FVECTOR yd, const ps2Samp0FVECTOR rot);
/* Row k of m = -l_k normalized (toward light k, w = -l_k[3]); a zero-length l_k leaves row
 * k as it was. Row 3 = (0, 0, 0, 1). Each l_k may be row k of m, no other sharing. */
void ps2Samp0NormalLightMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR l0,
                               const ps2Samp0FVECTOR l1, const ps2Samp0FVECTOR l2);
/* Columns 0-2 of m = the colours c0, c1, c2 of lights 0-2, column 3 = ambient a. Each
 * input may be row k of m (c0 row 0 ... a row 3), no other sharing. */
void ps2Samp0LightColorMatrix(ps2Samp0FMATRIX m, const ps2Samp0FVECTOR c0, const ps2Samp0FVECTOR c1,
                              const ps2Samp0FVECTOR c2, const ps2Samp0FVECTOR a);
/* c0 = c1 * (light_color clamp01(local_light v0)) limited to 0..255 and truncated: with
 * unit normal v0, per light the cosine toward it (back faces 0), plus v0[3] times the
 * ambient column. Always 0..255 per component (NaN gives 0). */
void ps2Samp0NormalColorVector(ps2Samp0IVECTOR c0, const ps2Samp0FMATRIX local_light,
                               const ps2Samp0FMATRIX light_color, const ps2Samp0FVECTOR v0,
                               const ps2Samp0FVECTOR c1);
/* m = view-screen matrix: rows (ax scrz, 0, cx, 0), (0, ay scrz, cy, 0), (0, 0, cz, az),
 * (0, 0, 1, 0) with cz = (-zmax nearz + zmin farz) / (farz - nearz) and
 * az = farz nearz (zmax - zmin) / (farz - nearz), so W = camera z and Z/W is zmax at nearz,
 * zmin at farz. scrz: eye to screen distance; ax, ay: x and y scale; cx, cy: screen
 * centre; nearz, farz: camera z of the planes. Equal planes give cz = zmax, az = 0: every
 * point takes the depth zmax, x and y are unchanged. */
void ps2Samp0ViewScreenMatrix(ps2Samp0FMATRIX m, float scrz, float ax, float ay, float cx, float cy,
                              float zmin, float zmax, float nearz, float farz);
/* Projects point v1 (w = 1) through m0 (view-screen times view matrix): r = m0 v1,
 * divw = 1/r[3] (double, narrowed), r[0..2] *= divw. mode 0: v0 = 16 r, all four (W too);
 * mode != 0: v0[0..1] = 16 r[0..1] (sixteenths of a pixel), v0[2..3] = r[2..3] unscaled.
 * The scaled conversions pass through double; every conversion truncates and saturates
 * (NaN gives 0). Returns divw. W = 0 returns +-inf (signed like the zero): x, y, z
 * saturate by the sign of their product with it, a zero component gives 0 (0 inf is NaN),
 * and v0[3] = 0. */
float ps2Samp0RotTransPers(ps2Samp0IVECTOR v0, const ps2Samp0FMATRIX m0, const ps2Samp0FVECTOR v1,
                           int mode);

#ifdef __cplusplus
}
#endif

#endif /* PS2MATH_H */
