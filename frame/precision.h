// Gauge arithmetic in 64-bit floating point, one rounding per operation, on every target.
//
// The 64-bit targets do double arithmetic in SSE2 registers: each operation rounds once, to
// double. The 32-bit Windows modules are plain i686 and use the x87 unit. Its registers
// carry 64-bit significands, and whether a result is then rounded to 53 bits depends on the
// precision control in the FPU control word, which belongs to the host. A host running at
// extended precision (the x87 default after FNINIT) makes every x87 result round twice:
// first to 64 bits, then to 53 when it is stored (every assignment is stored under
// -ffloat-store). For most operands the two roundings agree; for some they do not, and
// the result is one unit in the last place off. The radio altimeter's 17.85 m x 3.280843
// is one such product.
//
// AtDoublePrecision runs a piece of pure gauge arithmetic with the precision control set to
// 53 bits, so that every x87 result rounds once, to double, as on the other targets. The
// host's control word is read first and put back before the result is handed on, so the
// host never sees it changed. The work it runs must not call a panel service or any other
// host code: the control word is the gauge's only for the length of the arithmetic.
//
// The x87 keeps its wider exponent range at any precision, so a result below double's
// smallest normal (2^-1022) can still round twice. No gauge computes with such values.
#pragma once

#include <stdint.h>

namespace frame {

#if defined(__i386__)
namespace precision {

// Precision control, bits 8 and 9 of the x87 control word: 10b rounds to 53 bits.
inline constexpr uint16_t kPrecisionMask = 0x0300;
inline constexpr uint16_t kPrecisionDouble = 0x0200;

// Makes the compiler take `value` from memory after this point and hold it there before
// it: the arithmetic on an input cannot move above the control word change, nor can the
// result's computation move below the change back.
template <class T>
inline void Pin(T& value) {
  asm volatile("" : "+m"(value));
}

}  // namespace precision
#endif

// Returns work(inputs...), computed with every x87 result rounded to double; on targets
// without the x87 it is a plain call. `work` is pure arithmetic on its inputs.
template <class Work, class... Inputs>
inline double AtDoublePrecision(Work work, Inputs... inputs) {
#if defined(__i386__)
  uint16_t host_word;
  asm volatile("fnstcw %0" : "=m"(host_word));
  const uint16_t double_word = static_cast<uint16_t>(
      (host_word & ~precision::kPrecisionMask) | precision::kPrecisionDouble);
  asm volatile("fldcw %0" : : "m"(double_word));
  (precision::Pin(inputs), ...);
  double result = work(inputs...);
  precision::Pin(result);
  asm volatile("fldcw %0" : : "m"(host_word));
  return result;
#else
  return work(inputs...);
#endif
}

}  // namespace frame
