#pragma once
// Elementwise cosine and clamped exponential over arrays, for the model's hot loops. Where
// the processor has AVX2 and FMA the C library's vector functions do four values at a time
// (a value never depends on its neighbours or on where an array starts, so a sub-range
// evaluates to the same bits as the whole array); elsewhere the scalar functions are used.
#include <span>

namespace pelta {

// x[i] = cos(x[i]).
void CosInPlace(std::span<double> x);
// x[i] = SafeExp(x[i]): exp with the argument clamped to 100 and 0 below -100.
void SafeExpInPlace(std::span<double> x);

// Whether the vector functions are in use on this processor.
bool VectorMathAvailable();

}  // namespace pelta
