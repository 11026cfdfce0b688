// Textured (and fogged) rows after sampling: the texture function, fog, the depth and alpha
// tests, blending and the store. The wide path takes the eight pixels x = 8k..8k+7 of a
// row together, which are one 64-byte line of their block in the frame and depth layouts
// alike (words {0, 1, 4, 5, 8, 9, 12, 13}, +2 on odd rows); what it leaves goes one pixel
// at a time through the general pipeline.
#include <algorithm>
#include <cstring>
#include <immintrin.h>

#include "blend.h"
#include "choices.h"
#include "depth.h"
#include "pixel_path.h"
#include "psm.h"
#include "simd.h"
#include "span_values.h"
#include "tex_row.h"
#include "texture.h"

namespace ps2sim::gs {
namespace {

// The values at pixel k of a run that starts with at.
inline Attr attr_at(const Attr &at, const Attr &st, int k) {
    return {at.r + st.r * k, at.g + st.g * k, at.b + st.b * k, at.a + st.a * k, at.z + st.z * k};
}

} // namespace

void finish_row_general(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                        const uint8_t *fog, Attr at, const Attr &st) {
    const TexEnv &t = *e.tex;
    for (int i = 0; i < n;
         ++i, at.r += st.r, at.g += st.g, at.b += st.b, at.a += st.a, at.z += st.z) {
        int c[4] = {chan(at.r), chan(at.g), chan(at.b), chan(at.a)};
        tex_combine(t, t.tme ? tex[i] : 0, c, t.fge ? fog[i] : 255);
        draw_pixel(e, mem, x0 + i, y, depth(e, at.z), c[0], c[1], c[2], c[3], -1);
    }
}

void finish_row_scalar(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                       const uint8_t *fog, Attr at, const Attr &st) {
    if (e.probe) return finish_row_general(e, mem, y, x0, n, tex, fog, at, st);
    const TexEnv &t = *e.tex;
    const bool flat = st.r == 0 && st.g == 0 && st.b == 0 && st.a == 0;
    // Flat colour: the texture function is the same map for every texel; a texel that
    // repeats its neighbour gives the same colour.
    int c0[4] = {chan(at.r), chan(at.g), chan(at.b), chan(at.a)};
    uint32_t prev_tx = 0, prev_c = 0;
    bool have_prev = false;
    NoStages none;
    for (int i = 0; i < n;
         ++i, at.r += st.r, at.g += st.g, at.b += st.b, at.a += st.a, at.z += st.z) {
        const uint32_t tx = t.tme ? tex[i] : 0;
        int c[4];
        if (flat && !t.fge && have_prev && tx == prev_tx) {
            for (int k = 0; k < 4; ++k)
                c[k] = int((prev_c >> (8 * k)) & 0xFF);
        } else {
            if (flat) {
                std::copy(c0, c0 + 4, c);
            } else {
                c[0] = chan(at.r), c[1] = chan(at.g), c[2] = chan(at.b), c[3] = chan(at.a);
            }
            tex_combine(t, tx, c, t.fge ? fog[i] : 255);
            prev_tx = tx, have_prev = true;
            prev_c =
                uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
        }
        pixel_path(e, mem, x0 + i, y, depth(e, at.z), c[0], c[1], c[2], c[3], -1, none);
    }
}

namespace {

// Lane i = v + (i - back) * s, as 32-bit lanes that wrap.
GS_AVX2 inline __m256i ramp8(int64_t v, int64_t s, uint64_t back) {
    const uint32_t b = uint32_t(uint64_t(v) - back * uint64_t(s));
    return _mm256_add_epi32(_mm256_set1_epi32(int(b)),
                            _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                               _mm256_set1_epi32(int(uint32_t(s)))));
}
// A colour ramp's channel, as chan takes it.
GS_AVX2 inline __m256i chan8(__m256i v) {
    const __m256i c = _mm256_srai_epi32(v, choice::kColourFraction);
    return _mm256_min_epi32(_mm256_max_epi32(c, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}
// Depth per lane: >> 16 of the 64-bit values, held within [0, zmax].
GS_AVX2 inline __m256i depth4(__m256i v, __m256i zmax, bool in_range) {
    if (!in_range) v = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), v), v);
    v = _mm256_srli_epi64(v, choice::kDepthFraction);
    if (!in_range) v = _mm256_blendv_epi8(v, zmax, _mm256_cmpgt_epi64(v, zmax));
    return v;
}
// (x * y) >> 7 for lanes of 0..255: the product fits the low 16 bits of each lane.
GS_AVX2 inline __m256i mul7(__m256i x, __m256i y) {
    return _mm256_srli_epi32(_mm256_mullo_epi16(x, y), 7);
}
// d * f for d in -255..255 and f in 0..255 (f's upper halves zero).
GS_AVX2 inline __m256i smul(__m256i d, __m256i f) {
    return _mm256_madd_epi16(d, f);
}
GS_AVX2 inline __m256i sat255(__m256i v) {
    return _mm256_min_epi32(v, _mm256_set1_epi32(255));
}

// Lanes of a that pass the alpha test against aref.
GS_AVX2 inline __m256i alpha_pass8(int atst, __m256i a, __m256i aref) {
    const __m256i ones = _mm256_set1_epi32(-1);
    switch (atst) {
    case 0:
        return _mm256_setzero_si256();
    case 1:
        return ones;
    case 2:
        return _mm256_cmpgt_epi32(aref, a);
    case 3:
        return _mm256_xor_si256(_mm256_cmpgt_epi32(a, aref), ones);
    case 4:
        return _mm256_cmpeq_epi32(a, aref);
    case 5:
        return _mm256_xor_si256(_mm256_cmpgt_epi32(aref, a), ones);
    case 6:
        return _mm256_cmpgt_epi32(a, aref);
    default:
        return _mm256_xor_si256(_mm256_cmpeq_epi32(a, aref), ones);
    }
}

// Blend input A, B or D by its selector: 0 the source, 1 the stored colour, else 0.
GS_AVX2 inline __m256i pick(int sel, __m256i s, __m256i d) {
    return sel == 0 ? s : sel == 1 ? d : _mm256_setzero_si256();
}

// Eight words of a run from p (its pixel 0 at lane first), lanes outside [lo, hi) (those
// of m) zero: the words outside the run are not read.
GS_AVX2 inline __m256i load_words(const uint32_t *p, int first, int lo, int hi, __m256i m) {
    const uint32_t *at = p - first;
    if (lo == 0 && hi == 8) return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    return _mm256_maskload_epi32(reinterpret_cast<const int *>(at), m);
}
GS_AVX2 inline __m256i load_bytes(const uint8_t *p, int first, int lo, int hi) {
    uint64_t w = 0;
    if (lo == 0 && hi == 8)
        std::memcpy(&w, p - first, 8);
    else
        for (int k = lo; k < hi; ++k)
            w |= uint64_t(p[k - first]) << (8 * k);
    return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(w)));
}

// What a row may need besides the texture function and depth, each a part of the wide
// finisher that a row without it leaves out: a colour ramp, fog, blending, and the rest
// (the alpha test, AA1's alpha, the frame mask), which rows seldom need.
constexpr unsigned kRamp = 1, kFog = 2, kBlend = 4, kTests = 8, kAllFeatures = 15;

template <Zk K, int Ztst, unsigned F>
GS_AVX2 void finish_avx2(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                         const uint8_t *fog, const Attr &at, const Attr &st) {
    constexpr bool kRampy = F & kRamp, kFogged = F & kFog, kBlends = F & kBlend,
                   kTested = F & kTests, kFull = kBlends || kTested;
    const TexEnv &t = *e.tex;
    const int x1 = x0 + n;
    const int odd = (y & 1) * 2;
    const __m256i ones = _mm256_set1_epi32(-1), ff = _mm256_set1_epi32(0xFF);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Pixels in order from the two halves of a line, and back.
    const __m256i gather =
        _mm256_setr_epi32(odd, odd + 1, odd + 4, odd + 5, odd, odd + 1, odd + 4, odd + 5);
    const LineLanes ll = line_lanes(odd);
    const __m256i s_lo = ll.s_lo, s_hi = ll.s_hi, own = ll.own;
    auto in_order = [&](__m256i l0, __m256i l1) GS_AVX2 {
        return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(l0, gather),
                                  _mm256_permutevar8x32_epi32(l1, gather), 0xF0);
    };
    // What the stores through mem might otherwise make the compiler read again each time.
    const uint32_t *fcol = e.fl->col, *zcol = e.zl ? e.zl->col : nullptr;
    // Without kBlend the row does not blend; without kTests it has no alpha test, AA1 or
    // frame mask.
    const bool ate = kTested && e.ate, blend = kBlends && e.blend, pabe = e.pabe, clamp = e.clamp;
    const int atst = e.atst, afail = e.afail, sa = e.sa, sb = e.sb, sc = e.sc, sd = e.sd;
    const uint32_t frow = e.fbase + e.fl->row[y] - uint32_t(odd);
    uint32_t zrow = 0;
    if constexpr (K != Zk::kNone) zrow = e.zbase + e.zl->row[y] - uint32_t(odd);

    // What holds for the whole row.
    const bool flat = !kRampy || (st.r == 0 && st.g == 0 && st.b == 0 && st.a == 0);
    const bool tme = t.tme, fge = kFogged && t.fge, tcc = t.tcc;
    // MODULATE by a flat 0x80 (alpha too where TCC takes the texel's) keeps the texel:
    // DECAL's sum, without the products.
    const bool keeps_texel = flat && chan(at.r) == 0x80 && chan(at.g) == 0x80 &&
                             chan(at.b) == 0x80 && (!tcc || chan(at.a) == 0x80);
    const int tfx = t.tfx == 0 && keeps_texel ? 1 : t.tfx;
    const bool alpha_80 = kTested && e.aa1 && (!e.abe || !choice::kAa1WithAbeReplacesOnlyOpaque);
    const bool zw = K != Zk::kNone && e.zwrite;
    const bool rgb_only_ok = !choice::kRgbOnlyOnlyForCt32 || e.fpsm == kPsmCT32;
    // The stored alpha of a 24-bit frame (CT24, or Z24 as a frame) reads as 0x80.
    const bool bits24 = psm_info(e.fpsm)->value_bits == 24;
    const __m256i keep = _mm256_set1_epi32(int(e.fbmsk));
    const __m256i top = _mm256_set1_epi32(int(0xFF000000u));
    const __m256i fba = _mm256_set1_epi32(e.fba ? 0x80 : 0);
    const __m256i aref = _mm256_set1_epi32(e.aref), fix = _mm256_set1_epi32(e.fix);
    const __m256i fog_r = _mm256_set1_epi32(t.fog[0]), fog_g = _mm256_set1_epi32(t.fog[1]),
                  fog_b = _mm256_set1_epi32(t.fog[2]);
    const __m256i fog_round = _mm256_set1_epi32(choice::kFogRound);
    const __m256i zmax = _mm256_set1_epi64x(int64_t(e.zmax));
    const __m256i pack64 = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    bool z_in_range = false;
    if constexpr (K != Zk::kNone) z_in_range = depth_in_range(e, n, at.z, st.z);

    int xg = x0 & ~7;
    const uint64_t back = uint64_t(x0 - xg);
    __m256i vr, vg, vb, va, dr{}, dg{}, db{}, da{};
    if (flat) {
        vr = _mm256_set1_epi32(chan(at.r)), vg = _mm256_set1_epi32(chan(at.g));
        vb = _mm256_set1_epi32(chan(at.b)), va = _mm256_set1_epi32(chan(at.a));
    } else {
        vr = ramp8(at.r, st.r, back), vg = ramp8(at.g, st.g, back);
        vb = ramp8(at.b, st.b, back), va = ramp8(at.a, st.a, back);
        dr = _mm256_set1_epi32(int(uint32_t(st.r) * 8)),
        dg = _mm256_set1_epi32(int(uint32_t(st.g) * 8));
        db = _mm256_set1_epi32(int(uint32_t(st.b) * 8)),
        da = _mm256_set1_epi32(int(uint32_t(st.a) * 8));
    }
    const uint64_t zb = uint64_t(at.z) - back * uint64_t(st.z), zs = uint64_t(st.z);
    __m256i z_lo = _mm256_setr_epi64x(int64_t(zb), int64_t(zb + zs), int64_t(zb + 2 * zs),
                                      int64_t(zb + 3 * zs));
    __m256i z_hi = _mm256_add_epi64(z_lo, _mm256_set1_epi64x(int64_t(4 * zs)));
    const __m256i dz = _mm256_set1_epi64x(int64_t(8 * zs));
    // The depths of eight pixels from their 64-bit values; one for the row where it is
    // level (sprites, floors drawn at one depth).
    auto depth8 = [&](__m256i lo4, __m256i hi4) GS_AVX2 {
        const __m256i zq0 = _mm256_permutevar8x32_epi32(depth4(lo4, zmax, z_in_range), pack64);
        const __m256i zq1 = _mm256_permutevar8x32_epi32(depth4(hi4, zmax, z_in_range), pack64);
        return _mm256_permute2x128_si256(zq0, zq1, 0x20);
    };
    const bool z_flat = zs == 0;
    __m256i z_row{};
    if constexpr (K != Zk::kNone) z_row = depth8(z_lo, z_hi);

    for (; xg < x1; xg += 8) {
        const int lo = std::max(x0 - xg, 0), hi = std::min(x1 - xg, 8);
        const int first = xg - x0; // run index of lane 0
        __m256i m = ones;
        if (lo != 0 || hi != 8)
            m = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(hi), lane),
                                 _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(lo - 1)));
        // The block order defeats the hardware prefetcher: fetch four lines ahead.
        const int xa = std::min(xg + 32, 2047);
        __builtin_prefetch(&mem[(frow + fcol[xa]) & (kMemWords - 1)], 1);
        if constexpr (K != Zk::kNone)
            __builtin_prefetch(&mem[(zrow + zcol[xa]) & (kMemWords - 1)], 1);
        uint32_t *fline = mem + ((frow + fcol[xg]) & (kMemWords - 1));
        uint32_t *zline = nullptr;
        if constexpr (K != Zk::kNone) {
            zline = mem + ((zrow + zcol[xg]) & (kMemWords - 1));
            if (zline == fline) [[unlikely]] {
                // Each pixel's depth is its colour word: the order of the stages decides.
                finish_row_general(e, mem, y, xg + lo, hi - lo, tex ? tex + first + lo : nullptr,
                                   fog ? fog + first + lo : nullptr, attr_at(at, st, first + lo),
                                   st);
                goto next;
            }
        }
        {
            // Colour: vertex colour, texture function, fog.
            __m256i r = vr, g = vg, b = vb, a = va;
            if (!flat) r = chan8(r), g = chan8(g), b = chan8(b), a = chan8(a);
            if (tme) {
                const __m256i tx = load_words(tex, -first, lo, hi, m);
                const __m256i tr = _mm256_and_si256(tx, ff),
                              tg = _mm256_and_si256(_mm256_srli_epi32(tx, 8), ff),
                              tb = _mm256_and_si256(_mm256_srli_epi32(tx, 16), ff),
                              ta = _mm256_srli_epi32(tx, 24);
                switch (tfx) {
                case 0: // MODULATE
                    r = sat255(mul7(tr, r)), g = sat255(mul7(tg, g)), b = sat255(mul7(tb, b));
                    if (tcc) a = sat255(mul7(ta, a));
                    break;
                case 1: // DECAL
                    r = tr, g = tg, b = tb;
                    if (tcc) a = ta;
                    break;
                default: // HIGHLIGHT, HIGHLIGHT2
                    r = sat255(_mm256_add_epi32(mul7(tr, r), a));
                    g = sat255(_mm256_add_epi32(mul7(tg, g), a));
                    b = sat255(_mm256_add_epi32(mul7(tb, b), a));
                    if (tcc) a = tfx == 2 ? sat255(_mm256_add_epi32(ta, a)) : ta;
                    break;
                }
            }
            if (fge) {
                const __m256i f = load_bytes(fog, -first, lo, hi);
                auto fogged = [&](__m256i c, __m256i fc) GS_AVX2 {
                    const __m256i p = smul(_mm256_sub_epi32(c, fc), f);
                    return _mm256_add_epi32(fc,
                                            _mm256_srai_epi32(_mm256_add_epi32(p, fog_round), 8));
                };
                r = fogged(r, fog_r), g = fogged(g, fog_g), b = fogged(b, fog_b);
            }
            if (alpha_80) a = _mm256_set1_epi32(0x80);

            // Depth test.
            __m256i znew{}, zl0{}, zl1{};
            if constexpr (K != Zk::kNone) {
                znew = z_flat ? z_row : depth8(z_lo, z_hi);
                zl0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(zline));
                zl1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(zline + 8));
                if constexpr (Ztst != 1) m = depth_pass8<K, Ztst>(znew, in_order(zl0, zl1), m);
            }
            if (_mm256_testz_si256(m, m)) goto next;

            // Alpha test: which lanes write the frame, which the depth, which keep alpha.
            __m256i fm = m, zm = m, rgb_only = _mm256_setzero_si256();
            if (ate) {
                const __m256i pass = _mm256_and_si256(alpha_pass8(atst, a, aref), m);
                switch (afail) {
                case 0:
                    fm = zm = pass;
                    break;
                case 1:
                    zm = pass;
                    break;
                case 2:
                    fm = pass;
                    break;
                default:
                    zm = pass;
                    if (rgb_only_ok) rgb_only = _mm256_andnot_si256(pass, m);
                    break;
                }
            }

            // Blend, clamp, FBA, the frame mask and the store.
            const __m256i f0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(fline));
            const __m256i f1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(fline + 8));
            __m256i v;
            if constexpr (!kFull) {
                // The texture function and fog leave every channel within 0..255, which
                // the clamp and the wrap alike keep; nothing of the stored pixel stays.
                v = _mm256_or_si256(
                    _mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                    _mm256_or_si256(_mm256_slli_epi32(b, 16),
                                    _mm256_slli_epi32(_mm256_or_si256(a, fba), 24)));
            } else {
                const __m256i old = in_order(f0, f1);
                if (blend) {
                    const __m256i cr = _mm256_and_si256(old, ff),
                                  cg = _mm256_and_si256(_mm256_srli_epi32(old, 8), ff),
                                  cb = _mm256_and_si256(_mm256_srli_epi32(old, 16), ff);
                    const __m256i cf =
                        sc == 0   ? a
                        : sc == 1 ? (bits24 ? _mm256_set1_epi32(0x80) : _mm256_srli_epi32(old, 24))
                                  : fix;
                    auto blended = [&](__m256i s, __m256i d) GS_AVX2 {
                        const __m256i p =
                            smul(_mm256_sub_epi32(pick(sa, s, d), pick(sb, s, d)), cf);
                        return _mm256_add_epi32(_mm256_srai_epi32(p, 7), pick(sd, s, d));
                    };
                    __m256i br = blended(r, cr), bg = blended(g, cg), bb = blended(b, cb);
                    if (pabe) {
                        // Only where the source alpha has its top bit.
                        const __m256i on = _mm256_cmpgt_epi32(a, _mm256_set1_epi32(0x7F));
                        br = _mm256_blendv_epi8(r, br, on), bg = _mm256_blendv_epi8(g, bg, on);
                        bb = _mm256_blendv_epi8(b, bb, on);
                    }
                    r = br, g = bg, b = bb;
                }
                if (clamp) {
                    const __m256i zero = _mm256_setzero_si256();
                    r = sat255(_mm256_max_epi32(r, zero)), g = sat255(_mm256_max_epi32(g, zero));
                    b = sat255(_mm256_max_epi32(b, zero));
                } else {
                    r = _mm256_and_si256(r, ff), g = _mm256_and_si256(g, ff),
                    b = _mm256_and_si256(b, ff);
                }
                const __m256i aout = _mm256_and_si256(_mm256_or_si256(a, fba), ff);
                v = _mm256_or_si256(
                    _mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                    _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_slli_epi32(aout, 24)));
                if constexpr (kTested) {
                    const __m256i k = _mm256_or_si256(keep, _mm256_and_si256(rgb_only, top));
                    v = _mm256_or_si256(_mm256_andnot_si256(k, v), _mm256_and_si256(k, old));
                }
            }
            // A whole group that no test can reject writes each of its words.
            const bool all = !kTested && Ztst == 1 && lo == 0 && hi == 8;
            const __m256i flo =
                all ? own : _mm256_and_si256(_mm256_permutevar8x32_epi32(fm, s_lo), own);
            const __m256i fhi =
                all ? own : _mm256_and_si256(_mm256_permutevar8x32_epi32(fm, s_hi), own);
            _mm256_store_si256(reinterpret_cast<__m256i *>(fline),
                               _mm256_blendv_epi8(f0, _mm256_permutevar8x32_epi32(v, s_lo), flo));
            _mm256_store_si256(reinterpret_cast<__m256i *>(fline + 8),
                               _mm256_blendv_epi8(f1, _mm256_permutevar8x32_epi32(v, s_hi), fhi));
            if constexpr (K != Zk::kNone) {
                if (zw) {
                    const __m256i ztop = K == Zk::k24 ? top : _mm256_setzero_si256();
                    const __m256i w0 = _mm256_or_si256(_mm256_permutevar8x32_epi32(znew, s_lo),
                                                       _mm256_and_si256(zl0, ztop));
                    const __m256i w1 = _mm256_or_si256(_mm256_permutevar8x32_epi32(znew, s_hi),
                                                       _mm256_and_si256(zl1, ztop));
                    const __m256i zlo =
                        all ? own : _mm256_and_si256(_mm256_permutevar8x32_epi32(zm, s_lo), own);
                    const __m256i zhi =
                        all ? own : _mm256_and_si256(_mm256_permutevar8x32_epi32(zm, s_hi), own);
                    _mm256_store_si256(reinterpret_cast<__m256i *>(zline),
                                       _mm256_blendv_epi8(zl0, w0, zlo));
                    _mm256_store_si256(reinterpret_cast<__m256i *>(zline + 8),
                                       _mm256_blendv_epi8(zl1, w1, zhi));
                }
            }
        }
    next:
        if (!flat) {
            vr = _mm256_add_epi32(vr, dr), vg = _mm256_add_epi32(vg, dg);
            vb = _mm256_add_epi32(vb, db), va = _mm256_add_epi32(va, da);
        }
        z_lo = _mm256_add_epi64(z_lo, dz), z_hi = _mm256_add_epi64(z_hi, dz);
    }
}

// The plane's values eight lanes at a time: lane k holds pixel i + k, stepped by eight
// pixels at once (the quotient and remainder of eight steps), 64 bits a lane.
GS_AVX2 void step_row_avx2(RowStep s, int n, int64_t lo, int64_t hi, int32_t *out) {
    alignas(32) int64_t q[8], r[8];
    for (int k = 0; k < 8; ++k, s.next())
        q[k] = s.q, r[k] = s.r;
    const i128 dr8 = i128(8) * s.dr, dq8 = i128(8) * s.dq + dr8 / s.d;
    const __m256i dq = _mm256_set1_epi64x(int64_t(dq8)),
                  dr = _mm256_set1_epi64x(int64_t(dr8 % s.d));
    const __m256i d = _mm256_set1_epi64x(s.d), dm1 = _mm256_set1_epi64x(s.d - 1);
    const __m256i vlo = _mm256_set1_epi64x(lo), vhi = _mm256_set1_epi64x(hi);
    const __m256i pack64 = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    __m256i q0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(q)),
            q1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(q + 4)),
            r0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(r)),
            r1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(r + 4));
    auto held = [&](__m256i v) GS_AVX2 {
        v = _mm256_blendv_epi8(v, vlo, _mm256_cmpgt_epi64(vlo, v));
        v = _mm256_blendv_epi8(v, vhi, _mm256_cmpgt_epi64(v, vhi));
        return _mm256_permutevar8x32_epi32(v, pack64);
    };
    auto next = [&](__m256i &qv, __m256i &rv) GS_AVX2 {
        qv = _mm256_add_epi64(qv, dq), rv = _mm256_add_epi64(rv, dr);
        const __m256i over = _mm256_cmpgt_epi64(rv, dm1);
        rv = _mm256_sub_epi64(rv, _mm256_and_si256(over, d));
        qv = _mm256_sub_epi64(qv, over);
    };
    for (int i = 0; i < n; i += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_permute2x128_si256(held(q0), held(q1), 0x20));
        next(q0, r0), next(q1, r1);
    }
}

// The same in 32-bit lanes, where every value, remainder and divisor fits them.
GS_AVX2 void step_row_avx2_32(RowStep s, int n, int32_t lo, int32_t hi, int32_t *out) {
    alignas(32) int32_t q[8], r[8];
    for (int k = 0; k < 8; ++k, s.next())
        q[k] = int32_t(s.q), r[k] = int32_t(s.r);
    const int64_t dr8 = 8 * s.dr, dq8 = 8 * s.dq + dr8 / s.d;
    const __m256i dq = _mm256_set1_epi32(int32_t(dq8)), dr = _mm256_set1_epi32(int32_t(dr8 % s.d));
    const __m256i d = _mm256_set1_epi32(int32_t(s.d)), dm1 = _mm256_set1_epi32(int32_t(s.d - 1));
    const __m256i vlo = _mm256_set1_epi32(lo), vhi = _mm256_set1_epi32(hi);
    __m256i qv = _mm256_load_si256(reinterpret_cast<const __m256i *>(q)),
            rv = _mm256_load_si256(reinterpret_cast<const __m256i *>(r));
    for (int i = 0; i < n; i += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_min_epi32(_mm256_max_epi32(qv, vlo), vhi));
        qv = _mm256_add_epi32(qv, dq), rv = _mm256_add_epi32(rv, dr);
        const __m256i over = _mm256_cmpgt_epi32(rv, dm1);
        rv = _mm256_sub_epi32(rv, _mm256_and_si256(over, d));
        qv = _mm256_sub_epi32(qv, over);
    }
}

// A row of finished pixels into a 32-bit frame, eight at a time; the frame mask keeps its
// bits.
GS_AVX2 void store_row_avx2(const DrawEnv &e, uint32_t *mem, int y, int x0, int n,
                            const uint32_t *px) {
    const int odd = (y & 1) * 2;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const LineLanes ll = line_lanes(odd);
    const uint32_t frow = e.fbase + e.fl->row[y] - uint32_t(odd);
    const __m256i keep = _mm256_set1_epi32(int(e.fbmsk));
    const int x1 = x0 + n;
    for (int xg = x0 & ~7; xg < x1; xg += 8) {
        __m256i v;
        if (xg >= x0 && xg + 8 <= x1) {
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(px + (xg - x0)));
        } else {
            alignas(32) uint32_t part[8] = {};
            for (int k = std::max(x0, xg); k < std::min(x1, xg + 8); ++k)
                part[k - xg] = px[k - x0];
            v = _mm256_load_si256(reinterpret_cast<const __m256i *>(part));
        }
        const __m256i m =
            _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(x1 - xg), lane),
                             _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(x0 - xg - 1)));
        uint32_t *fline = mem + ((frow + e.fl->col[xg]) & (kMemWords - 1));
        const __m256i f0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(fline));
        const __m256i f1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(fline + 8));
        const __m256i p0 = _mm256_permutevar8x32_epi32(v, ll.s_lo),
                      p1 = _mm256_permutevar8x32_epi32(v, ll.s_hi);
        const __m256i n0 =
            _mm256_or_si256(_mm256_andnot_si256(keep, p0), _mm256_and_si256(keep, f0));
        const __m256i n1 =
            _mm256_or_si256(_mm256_andnot_si256(keep, p1), _mm256_and_si256(keep, f1));
        const __m256i mlo = _mm256_and_si256(_mm256_permutevar8x32_epi32(m, ll.s_lo), ll.own);
        const __m256i mhi = _mm256_and_si256(_mm256_permutevar8x32_epi32(m, ll.s_hi), ll.own);
        _mm256_store_si256(reinterpret_cast<__m256i *>(fline), _mm256_blendv_epi8(f0, n0, mlo));
        _mm256_store_si256(reinterpret_cast<__m256i *>(fline + 8), _mm256_blendv_epi8(f1, n1, mhi));
    }
}

// Flat colour, texture, nothing between the texel and the stored pixel but the texture
// function (no fog, tests, blend or depth): the function is one map for the whole row, the
// identity where the colour is 0x80 under MODULATE or for DECAL, and a texel that repeats
// its neighbour gives the same pixel. Sprites and floors drawn at 1:1 take it.
GS_AVX2 bool finish_flat_avx2(const DrawEnv &e, uint32_t *mem, int y, int x0, int n,
                              const uint32_t *tex, const Attr &at, const Attr &st) {
    const TexEnv &t = *e.tex;
    const bool no_depth = e.zk == Zk::kNone || (e.ztst == 1 && !e.zwrite);
    const bool flat = st.r == 0 && st.g == 0 && st.b == 0 && st.a == 0;
    if (!e.simple || !no_depth || !flat || !t.tme || t.fge) return false;
    const bool fixed_alpha = e.aa1 && !e.abe;
    const uint32_t fba = e.fba ? 0x80000000u : 0;
    int c0[4] = {chan(at.r), chan(at.g), chan(at.b), chan(at.a)};
    const bool identity = t.tfx == 1 || (t.tfx == 0 && c0[0] == 0x80 && c0[1] == 0x80 &&
                                         c0[2] == 0x80 && (!t.tcc || c0[3] == 0x80));
    const uint32_t amask = fixed_alpha ? 0 : t.tcc ? 0xFF000000u : 0;
    const uint32_t aor = (fixed_alpha ? 0x80000000u : t.tcc ? 0 : uint32_t(c0[3]) << 24) | fba;
    uint32_t px[kMaxRun];
    if (identity) {
        const uint32_t m = 0xFFFFFFu | amask;
        for (int i = 0; i < n; ++i)
            px[i] = (tex[i] & m) | aor;
    } else {
        uint32_t prev_tx = ~tex[0], prev_v = 0;
        for (int i = 0; i < n; ++i) {
            if (tex[i] != prev_tx) {
                int c[4] = {c0[0], c0[1], c0[2], c0[3]};
                tex_combine(t, tex[i], c, 255);
                const uint32_t a = fixed_alpha ? 0x80u : uint32_t(c[3]);
                prev_v =
                    uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | a << 24 | fba;
                prev_tx = tex[i];
            }
            px[i] = prev_v;
        }
    }
    store_row_avx2(e, mem, y, x0, n, px);
    return true;
}

using WideFn = void (*)(const DrawEnv &, uint32_t *, int, int, int, const uint32_t *,
                        const uint8_t *, const Attr &, const Attr &);
using WideTable = WideFn[3][3]; // by depth kind (none, Z32, Z24) and ZTST
template <unsigned F>
constexpr WideTable kWide = {
    {finish_avx2<Zk::kNone, 1, F>, finish_avx2<Zk::kNone, 1, F>, finish_avx2<Zk::kNone, 1, F>},
    {finish_avx2<Zk::k32, 1, F>, finish_avx2<Zk::k32, 2, F>, finish_avx2<Zk::k32, 3, F>},
    {finish_avx2<Zk::k24, 1, F>, finish_avx2<Zk::k24, 2, F>, finish_avx2<Zk::k24, 3, F>},
};
// The finishers of a row that needs features f: the one made for them where the tests
// are off (and a blended row is flat and fogless), else the one that has everything.
const WideTable &wide_fns(unsigned f) {
    switch (f) {
    case 0:
        return kWide<0>;
    case kRamp:
        return kWide<kRamp>;
    case kFog:
        return kWide<kFog>;
    case kRamp | kFog:
        return kWide<kRamp | kFog>;
    case kBlend:
        return kWide<kBlend>;
    default:
        return kWide<kAllFeatures>;
    }
}

} // namespace

bool finish_row_wide(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                     const uint8_t *fog, const Attr &at, const Attr &st) {
    if (e.probe || e.date || e.f16 || e.fl->bits16 || e.dither || e.zk == Zk::k16) return false;
    const bool flat = st.r == 0 && st.g == 0 && st.b == 0 && st.a == 0;
    if (!flat && !colour_fits_32(at, st, n)) return false;
    if (finish_flat_avx2(e, mem, y, x0, n, tex, at, st)) return true;
    // Depth that is neither tested nor written leaves the depth buffer out.
    const bool no_depth = e.zk == Zk::kNone || (e.ztst == 1 && !e.zwrite);
    // AA1 blends (e.blend), and takes the variant with the tests for its alpha.
    const bool tests = e.ate || e.fbmsk != 0 || e.aa1;
    const unsigned f = (flat ? 0 : kRamp) | (e.tex->fge ? kFog : 0) | (e.blend ? kBlend : 0) |
                       (tests ? kTests : 0);
    wide_fns(f)[no_depth ? 0 : int(e.zk)][e.ztst - 1](e, mem, y, x0, n, tex, fog, at, st);
    return true;
}

void finish_row(const DrawEnv &e, uint32_t *mem, int y, int x0, int n, const uint32_t *tex,
                const uint8_t *fog, Attr at, const Attr &st) {
    if (kHaveAvx2 && finish_row_wide(e, mem, y, x0, n, tex, fog, at, st)) return;
    finish_row_scalar(e, mem, y, x0, n, tex, fog, at, st);
}

void step_row(const RowStep &s, int n, int64_t lo, int64_t hi, int32_t *out) {
    // 32-bit lanes: values within 2^30 over the run and eight pixels past it (n <= 2048),
    // remainders below 2^30.
    constexpr int64_t k30 = int64_t{1} << 30, k18 = int64_t{1} << 18;
    if (s.dq == 0 && s.dr == 0) { // the same throughout (fog along a level floor's rows)
        std::fill(out, out + n, int32_t(std::clamp(s.q, lo, hi)));
        return;
    }
    if (kHaveAvx2 && s.d < k30 && s.q > -k30 / 2 && s.q < k30 / 2 && s.dq > -k18 && s.dq < k18 &&
        lo >= -k30 && hi <= k30)
        return step_row_avx2_32(s, n, int32_t(lo), int32_t(hi), out);
    // Eight steps at once need 8 d within 64 bits, and the start's eight steps no overflow.
    if (kHaveAvx2 && s.d < (int64_t{1} << 58) && s.dq > -(int64_t{1} << 58) &&
        s.dq < (int64_t{1} << 58) && s.q > -(int64_t{1} << 61) && s.q < (int64_t{1} << 61))
        return step_row_avx2(s, n, lo, hi, out);
    RowStep t = s;
    for (int i = 0; i < n; ++i, t.next())
        out[i] = int32_t(std::clamp(t.q, lo, hi));
}

} // namespace ps2sim::gs
