// Emscripten's SSE2 header, with one call made again. Its compiler (clang
// 14) unrolls a WebAssembly vector shift into eight scalar shifts when the
// shift count is a register set before the loop, as in the mixer's sum
// pass: _mm_sra_epi16 then costs more than the plain loop it replaces.
// An empty asm on the count inside the call keeps its splat beside the
// shift, where the compiler sees it and emits one i16x8.shr_s. The result
// is the same bits: a count over 15 shifts by 15, as SSE2 does.
#ifndef RODIZAR_WEB_EMMINTRIN_H
#define RODIZAR_WEB_EMMINTRIN_H

#define _mm_sra_epi16 rodizar_web_unrolled_mm_sra_epi16
#include_next <emmintrin.h>
#undef _mm_sra_epi16

static __inline__ __m128i __attribute__((__always_inline__, __nodebug__))
_mm_sra_epi16(__m128i __a, __m128i __count) {
  unsigned long long __c = (unsigned long long)((__u64x2)__count)[0];
  uint32_t __shift = __c < 15 ? (uint32_t)__c : 15;
  __asm__ volatile("" : "+r"(__shift));
  return (__m128i)wasm_i16x8_shr((v128_t)__a, __shift);
}

#endif
