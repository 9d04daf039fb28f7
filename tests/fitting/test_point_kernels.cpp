// The point loops of the minimiser against plain loops written out here: the same bits at
// every length (the vector body, the tail and the blocks of the component sum), and a value
// that is not finite found wherever it sits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "fitting/point_kernels.h"
#include "fitting/work_memory.h"

using namespace pelta;

namespace {

// Values with all kinds of rounding, some of them zero or negative.
std::vector<double> Wobble(std::size_t n, double seed) {
  std::vector<double> v(n);
  // Every point whose index leaves 3 on division by 7 (3, 10, 17, ...) is exactly zero; the others
  // are sines of seed times i+1, so different seeds give unrelated arrays of the same length.
  for (std::size_t i = 0; i < n; ++i)
    v[i] = i % 7 == 3 ? 0.0 : std::sin(seed * static_cast<double>(i + 1)) * (1.0 + 0.37 * seed);
  return v;
}

// Sums in the four-accumulator order the kernels must match: in the whole groups of four, point i
// goes to s[i % 4], every leftover point goes to s[0], and the pairs are then added, so EXPECT_EQ
// can compare bits. For n = 7, points 0..3 fill s0..s3 and points 4, 5 and 6 are all added to s0.
double PlainDot(const std::vector<double>& a, const std::vector<double>& b) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  const std::size_t whole = a.size() / 4 * 4;  // the points after these go to s0
  for (std::size_t i = 0; i < a.size(); ++i) s[i < whole ? i % 4 : 0] += a[i] * b[i];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

// Zero, short tails, exact groups of four, and one short of and one past 256 and 512, so empty
// input, a tail alone and tails after full blocks are all reached.
const std::size_t kLengths[] = {0, 1, 3, 4, 5, 7, 8, 255, 256, 257, 511, 512, 513, 1027};

TEST(PointKernels, DotsAreThePlainFourPartialSums) {
  for (std::size_t n : kLengths) {
    // Up to nine sums: two full groups of four and a part group.
    std::vector<double> a[9], b[9];
    const double *ap[9], *bp[9];
    for (int q = 0; q < 9; ++q) {
      a[q] = Wobble(n, 1.3 + q);
      b[q] = Wobble(n, 0.7 + q);
      ap[q] = a[q].data();
      bp[q] = b[q].data();
    }
    // One sum, a part group, one full group and two full groups plus one; DotMany uses the first
    // count pointer pairs.
    for (std::size_t count : {1, 3, 4, 9}) {
      double sums[9];
      kernels::DotMany(ap, bp, count, n, sums);
      for (std::size_t q = 0; q < count; ++q)
        EXPECT_EQ(sums[q], PlainDot(a[q], b[q])) << n << " sum " << q << " of " << count;
    }
    // Sums sharing their first array, as those of one row of the normal matrix do.
    const double* row[9];
    // All nine first pointers alias a[0], so the results must not depend on whether the inputs
    // share memory.
    std::fill(std::begin(row), std::end(row), ap[0]);
    double sums[9];
    kernels::DotMany(row, bp, 9, n, sums);
    for (std::size_t q = 0; q < 9; ++q) EXPECT_EQ(sums[q], PlainDot(a[0], b[q])) << n << " row";
    EXPECT_EQ(kernels::Dot(ap[0], bp[0], n), PlainDot(a[0], b[0])) << n;
  }
}

TEST(PointKernels, ColumnsAndSecondOrderTermsAreThePlainLoops) {
  for (std::size_t n : kLengths) {
    const std::vector<double> v = Wobble(n, 2.1), f0 = Wobble(n, 2.0), sj = Wobble(n, 2.3),
                              sk = Wobble(n, 2.2), w = Wobble(n, 0.8);
    std::vector<double> shifted(n), slope(n), weighted(n);
    // Expected: shifted is a copy of v, slope is (v - f0)/h, and weighted is slope times w; true
    // is returned when every value is finite.
    EXPECT_TRUE(kernels::ForwardColumn(v.data(), f0.data(), 3e-4, w.data(), shifted.data(),
                                       slope.data(), weighted.data(), n));
    std::vector<double> toJ = Wobble(n, 0.4), toK = Wobble(n, 0.5), toJ2 = toJ;
    EXPECT_TRUE(kernels::SecondOrderPair(v.data(), sj.data(), sk.data(), f0.data(), 2e-7, 0.3, -0.6,
                                         toJ.data(), toK.data(), n));
    // The same J input with a null K output must leave J with the same bits as the call that also
    // wrote K.
    EXPECT_TRUE(kernels::SecondOrderPair(v.data(), sj.data(), sk.data(), f0.data(), 2e-7, 0.3, -0.6,
                                         toJ2.data(), nullptr, n));
    // Wobble is deterministic, so these reproduce the J and K contents from before the kernel
    // added to them.
    const std::vector<double> toK0 = Wobble(n, 0.5), toJ0 = Wobble(n, 0.4);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(shifted[i], v[i]);
      ASSERT_EQ(slope[i], (v[i] - f0[i]) / 3e-4) << i;
      ASSERT_EQ(weighted[i], slope[i] * w[i]) << i;
      const double s = v[i] - sj[i] - sk[i] + f0[i];
      // A second difference at or below 1e-15 of |f0| counts as zero: with f0 = 2 and s = 1e-15
      // the term is 0, not 5e-9.
      const double second = std::fabs(s) > 1e-15 * std::fabs(f0[i]) ? s / 2e-7 : 0.0;
      ASSERT_EQ(toJ[i], toJ0[i] + 0.3 * second) << i;
      ASSERT_EQ(toJ2[i], toJ[i]) << i;
      ASSERT_EQ(toK[i], toK0[i] + -0.6 * second) << i;
    }
  }
}

TEST(PointKernels, AValueThatIsNotFiniteIsFoundAnywhere) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  const std::size_t n = 13;
  std::vector<double> out(n), other(n, 1.0);
  for (double b : bad)
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, n - 1}) {
      std::vector<double> v = Wobble(n, 1.1);
      v[at] = b;
      EXPECT_FALSE(kernels::AllFinite(v.data(), n)) << b << " at " << at;
      EXPECT_FALSE(kernels::ForwardColumn(v.data(), other.data(), 1.0, other.data(), out.data(),
                                          out.data(), out.data(), n));
      EXPECT_FALSE(kernels::SecondOrderPair(v.data(), other.data(), other.data(), other.data(), 1.0,
                                            1.0, 1.0, out.data(), nullptr, n));
      // The first `at` points exclude the bad value, so the false results above come from that
      // point; at = 0 is an empty range and counts as finite.
      EXPECT_TRUE(kernels::AllFinite(v.data(), at)) << "before " << at;
    }
  const double extremes[] = {std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), -0.0};
  EXPECT_TRUE(kernels::AllFinite(extremes, 3));
}

TEST(PointKernels, ComponentsAreAddedInTheirOrder) {
  for (std::size_t n : kLengths) {
    const std::vector<double> baseline = Wobble(n, 0.9);
    // Six components, every second without relaxation.
    std::vector<double> osc[6], rel[6];
    kernels::ComponentFactors comps[6];
    for (int k = 0; k < 6; ++k) {
      osc[k] = Wobble(n, 1.7 + k);
      rel[k] = Wobble(n, 0.2 + 0.1 * k);
      // Amplitudes 14, 10.5, 7, ...; a null relaxation pointer means the oscillation is used
      // alone.
      comps[k] = {14.0 - 3.5 * k, osc[k].data(), k % 2 == 1 ? nullptr : rel[k].data()};
    }
    // A count of 0 leaves only the scaled baseline.
    for (std::size_t count = 0; count <= 6; ++count) {
      std::vector<double> out(n);
      kernels::SumComponents(2.5, baseline.data(), {comps, count}, out.data(), n);
      for (std::size_t i = 0; i < n; ++i) {
        double expected = 2.5 * baseline[i];
        for (std::size_t k = 0; k < count; ++k)
          expected +=
              k % 2 == 1 ? comps[k].amp * osc[k][i] : comps[k].amp * (osc[k][i] * rel[k][i]);
        ASSERT_EQ(out[i], expected) << n << " point " << i << ", " << count << " components";
      }
    }
  }
}

TEST(WorkMemory, AFreedArrayIsKeptAndHandedToTheNextOfItsSize) {
  const std::size_t before = KeptWorkMemory();
  const double* first;
  {
    WorkArray a(3000, 1.0);
    first = a.data();
    // A handed-out array starts on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 64, 0u);
  }
  // Destroying a 3000-element array adds its bytes to the kept pool rather than releasing them.
  EXPECT_EQ(KeptWorkMemory(), before + 3000 * sizeof(double));
  WorkArray b(3000);
  // An array of the same size gets that very block back, and the pool returns to its earlier size.
  EXPECT_EQ(b.data(), first);
  EXPECT_EQ(KeptWorkMemory(), before);
  WorkArray small(10);  // small arrays are not kept
  // Move-assigning an empty array frees the 10-element one without adding it to the pool.
  small = WorkArray();
  EXPECT_EQ(KeptWorkMemory(), before);
}

}  // namespace
