// The optimiser's inner loops over feature vectors: squared differences of neighbourhoods,
// weighted accumulation and bilinear reads. SSE2 everywhere on x86-64; the neighbourhood
// distance also has an AVX2 version, chosen at run time.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Weftor {

// Threading: stateless but for the AVX2 switch, which tests set before a pass.
class PatchKernels {
public:
    // Sum of squared differences of two neighbourhoods read row by row (rowLen floats a row, a
    // multiple of 4; rows apart by the strides); stops after the row at which bound is reached.
    static float distance(
        const float* o, size_t oStride, const float* s, size_t sStride, int rows, int rowLen, float bound);

    // Whether distance() and the vote use AVX2: the processor has it and it is allowed.
    static bool avx2();
    // Allows or forbids the AVX2 versions, so that the SSE versions that older processors run are
    // tested on newer ones too. Returns the previous setting.
    static bool allowAvx2(bool allowed);

    static float sseDistance(
        const float* o, size_t oStride, const float* s, size_t sStride, int rows, int rowLen, float bound);
};

#if defined(__SSE2__)
inline float horizontalSum(__m128 v)
{
    __m128 shuf = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
    __m128 sums = _mm_add_ps(v, shuf);
    shuf = _mm_movehl_ps(shuf, sums);
    sums = _mm_add_ss(sums, shuf);
    return _mm_cvtss_f32(sums);
}

// Adds the squared differences of o[0..len) and s[0..len) (len a multiple of 4) into the
// accumulators: eight floats a step into a0 and a1, a last four into tail (which may be a0).
inline void addSquaredDifferences(const float* o, const float* s, int len, __m128& a0, __m128& a1, __m128& tail)
{
    int k = 0;
    for (; k + 8 <= len; k += 8) {
        const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(o + k), _mm_loadu_ps(s + k));
        const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(o + k + 4), _mm_loadu_ps(s + k + 4));
        a0 = _mm_add_ps(a0, _mm_mul_ps(d0, d0));
        a1 = _mm_add_ps(a1, _mm_mul_ps(d1, d1));
    }
    if (k < len) {
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(o + k), _mm_loadu_ps(s + k));
        tail = _mm_add_ps(tail, _mm_mul_ps(d, d));
    }
}
#endif

// out[0..D) += w * v[0..D), D a multiple of 4.
inline void accumulate(float* out, const float* v, float w, int D)
{
#if defined(__SSE2__)
    const __m128 wv = _mm_set1_ps(w);
    for (int k = 0; k < D; k += 4)
        _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), _mm_mul_ps(wv, _mm_loadu_ps(v + k))));
#else
    for (int k = 0; k < D; ++k)
        out[k] += w * v[k];
#endif
}

// Bilinear read of D floats around p00 (the next pixel is p00 + D, one row up is p00 + stride).
inline void bilinear(const float* p00, size_t stride, int D, float fx, float fy, float* out)
{
    const float* p01 = p00 + D;
    const float* p10 = p00 + stride;
    const float* p11 = p10 + D;
#if defined(__SSE2__)
    if ((D & 3) == 0) {
        const __m128 vx = _mm_set1_ps(fx), vy = _mm_set1_ps(fy);
        for (int k = 0; k < D; k += 4) {
            const __m128 a00 = _mm_loadu_ps(p00 + k), a01 = _mm_loadu_ps(p01 + k);
            const __m128 a10 = _mm_loadu_ps(p10 + k), a11 = _mm_loadu_ps(p11 + k);
            const __m128 a = _mm_add_ps(a00, _mm_mul_ps(_mm_sub_ps(a01, a00), vx));
            const __m128 b = _mm_add_ps(a10, _mm_mul_ps(_mm_sub_ps(a11, a10), vx));
            _mm_storeu_ps(out + k, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), vy)));
        }
        return;
    }
#endif
    for (int k = 0; k < D; ++k) {
        const float a = p00[k] + (p01[k] - p00[k]) * fx;
        const float b = p10[k] + (p11[k] - p10[k]) * fx;
        out[k] = a + (b - a) * fy;
    }
}

} // namespace Weftor
