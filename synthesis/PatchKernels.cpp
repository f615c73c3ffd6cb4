// Neighbourhood distances, SSE2 and AVX2.
#include "PatchKernels.h"

#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#define MORVIA_HAVE_AVX2_PATH 1
#include <immintrin.h>
#endif

namespace Weftor {

namespace {

// One switch for the whole process, atomic so that it can be read while another thread sets it.
std::atomic<bool> avx2Allowed { true };

#if defined(MORVIA_HAVE_AVX2_PATH)
bool processorHasAvx2()
{
    // The processor is asked once; later calls reuse the answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Two wide accumulators and one for a 4-float tail, so that the additions do not wait for each
// other.
__attribute__((target("avx2"))) float avx2Distance(
    const float* o, size_t oStride, const float* s, size_t sStride, int rows, int rowLen, float bound)
{
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    __m128 tail = _mm_setzero_ps();
    float sum = 0.f;
    for (int r = 0; r < rows; ++r) {
        int k = 0;
        // A row of 28 floats takes one step of 16 here, one of 8 below and a last one of 4.
        for (; k + 16 <= rowLen; k += 16) {
            const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(o + k), _mm256_loadu_ps(s + k));
            const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(o + k + 8), _mm256_loadu_ps(s + k + 8));
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(d0, d0));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(d1, d1));
        }
        if (k + 8 <= rowLen) {
            const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(o + k), _mm256_loadu_ps(s + k));
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(d, d));
            k += 8;
        }
        // Because rowLen is a multiple of 4, either nothing or exactly four floats remain. Any
        // other length would make this load read past the row.
        if (k < rowLen) {
            const __m128 d = _mm_sub_ps(_mm_loadu_ps(o + k), _mm_loadu_ps(s + k));
            tail = _mm_add_ps(tail, _mm_mul_ps(d, d));
        }
        // The accumulators run on across rows, so sum is recomputed as the total so far and not
        // added to.
        const __m256 both = _mm256_add_ps(acc0, acc1);
        const __m128 half = _mm_add_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
        sum = horizontalSum(_mm_add_ps(half, tail));
        // Squares cannot lower the total, so once it reaches bound the outcome is settled. The
        // value returned then covers only the rows read so far, and tells the caller no more than
        // that bound was reached.
        if (sum >= bound)
            return sum;
        // Strides count floats, not bytes.
        o += oStride;
        s += sStride;
    }
    return sum;
}
#endif

} // namespace

bool PatchKernels::avx2()
{
#if defined(MORVIA_HAVE_AVX2_PATH)
    // Relaxed order is enough, as the flag guards no other data.
    return processorHasAvx2() && avx2Allowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

bool PatchKernels::allowAvx2(bool allowed)
{
    // The old setting comes back in the same atomic step, so a test can restore it afterwards.
    return avx2Allowed.exchange(allowed);
}

float PatchKernels::sseDistance(
    const float* o, size_t oStride, const float* s, size_t sStride, int rows, int rowLen, float bound)
{
#if defined(__SSE2__)
    // Two accumulators, so that the additions do not wait for each other.
    __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
    float sum = 0.f;
    for (int r = 0; r < rows; ++r) {
        // acc0 also serves as the tail, so a last group of four floats is added there.
        addSquaredDifferences(o, s, rowLen, acc0, acc1, acc0);
        sum = horizontalSum(_mm_add_ps(acc0, acc1));
        if (sum >= bound)
            return sum;
        o += oStride;
        s += sStride;
    }
    return sum;
#else
    // Four running lanes stand in for one SSE register, and they are added up in the same pairs as
    // in horizontalSum().
    float acc[4] = { 0.f, 0.f, 0.f, 0.f };
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < rowLen; k += 4)
            for (int j = 0; j < 4; ++j) {
                const float d = o[k + j] - s[k + j];
                acc[j] += d * d;
            }
        const float sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        if (sum >= bound)
            return sum;
        o += oStride;
        s += sStride;
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
#endif
}

float PatchKernels::distance(
    const float* o, size_t oStride, const float* s, size_t sStride, int rows, int rowLen, float bound)
{
#if defined(MORVIA_HAVE_AVX2_PATH)
    // The versions add in different orders, so their results can differ in the last bits.
    if (avx2())
        return avx2Distance(o, oStride, s, sStride, rows, rowLen, bound);
#endif
    return sseDistance(o, oStride, s, sStride, rows, rowLen, bound);
}

} // namespace Weftor
