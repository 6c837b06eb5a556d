#pragma once

// How the synthesis' vector kernels are compiled (learning/NormalStream.cpp, BandSum.cpp and
// ImpulseSynthesis.cpp): the macros below and the run-time choice of the widest form.

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// A few kernels have a second, explicitly AVX-512 form, chosen at run time where the processor
// has it (GCC on x86-64 Linux): the same IEEE operations, so the same results.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__) && ! defined(VESK_NO_CPU_DISPATCH)
 #define VESK_WIDE_BANDS 1
 #define VESK_WIDE_TARGET __attribute__ ((target ("avx512f,avx512dq"), optimize ("fp-contract=off")))
 #include <immintrin.h>
#else
 #define VESK_WIDE_BANDS 0
#endif

// The kernels below are compiled several times where the platform can choose at load time: for
// AVX-512, AVX2 and the baseline. All perform the same IEEE operations element by element
// (products are never fused into multiply-adds), so they give identical results; the wider ones
// only do more at once.
// (The thread sanitizer cannot run the load-time choosers: its builds have one copy.)
#if defined(VESK_NO_CPU_DISPATCH)
 #define VESK_VECTOR_CLONES
#elif defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__)
 #define VESK_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default"), optimize ("fp-contract=off")))
#elif defined(__clang__) && defined(__x86_64__) && defined(__linux__)
 #define VESK_VECTOR_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define VESK_VECTOR_CLONES
#endif

#if VESK_WIDE_BANDS
namespace vesk::detail
{
/** True where the processor runs the explicitly AVX-512 kernels. */
inline bool hasWideBands()
{
    static const bool wide = __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
    return wide;
}
} // namespace vesk::detail
#endif
