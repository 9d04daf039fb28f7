#include <gtest/gtest.h>

#include <cmath>

#include "core/format.h"
#include "spectra/moments.h"

namespace pelta {
namespace {

struct Spectrum {
  std::vector<double> x, y;
};
Spectrum Gaussian(double centre, double width, double step, int n) {
  Spectrum s;
  for (int i = 0; i < n; ++i) {
    const double x = i * step;
    s.x.push_back(x);
    s.y.push_back(std::exp(-0.5 * (x - centre) * (x - centre) / (width * width)));
  }
  return s;
}

TEST(Moments, SymmetricLine) {
  const Spectrum off = Gaussian(100.3, 5, 1, 200);
  EXPECT_NEAR(SpectralMoments(off.x, off.y, {}).Bpk, 100.3,
              0.05);  // between points, by the parabola
  const Spectrum s = Gaussian(100, 5, 1, 200);
  const MomentResult r = SpectralMoments(s.x, s.y, {0.1, 0, 30000});
  EXPECT_NEAR(r.Bpk, 100, 1e-9);
  EXPECT_NEAR(r.Bave, 100, 1e-9);
  EXPECT_NEAR(r.BrmsAve, 5, 0.05);
  EXPECT_NEAR(r.alpha, 0, 0.05);
  EXPECT_NEAR(r.beta, 0, 0.02);
  const auto lines = MomentLines(r);
  EXPECT_EQ(lines[1], "Bave          \t = 100.000 G");
  EXPECT_EQ(lines[7], "Points        \t = " + std::to_string(r.points));
}

TEST(Moments, SkewedLineAndWindow) {
  Spectrum s = Gaussian(50, 4, 1, 200);
  for (int i = 50; i < 200; ++i) s.y[i] += 0.3 * std::exp(-(i - 50) / 20.0);  // tail to high x
  const MomentResult r = SpectralMoments(s.x, s.y, {4, 0, 30000});
  EXPECT_GT(r.alpha, 0);
  EXPECT_GT(r.beta, 0);
  EXPECT_GT(r.Bave, r.Bpk);
  // The width about the peak: Brms_pk² = Brms_ave² + (Bave − Bpk)², and β is the shift of the
  // mean in units of it.
  const double shift = r.Bave - r.Bpk;
  EXPECT_GT(shift, 1);
  EXPECT_NEAR(r.BrmsPk * r.BrmsPk, r.BrmsAve * r.BrmsAve + shift * shift, 1e-9 * r.BrmsPk);
  EXPECT_NEAR(r.beta, shift / r.BrmsPk, 1e-12);
  EXPECT_EQ(MomentLines(r)[4], Format("Brms (vs Bpk) \t = %7.3f G", r.BrmsPk));
  // A line above the cutoff but outside x-min..x-max is ignored.
  s.y[180] = 0.9;
  const MomentResult w = SpectralMoments(s.x, s.y, {4, 0, 150});
  EXPECT_DOUBLE_EQ(w.Bave, r.Bave);
}

TEST(Moments, PeakFallsBackToTheHighestPointWhenTheParabolaIsNoMaximum) {
  // A flat top with a dip beside it: the five-point parabola opens upwards.
  const std::vector<double> x = {0, 1, 2, 3, 4, 5, 6};
  const std::vector<double> y = {0, 1, 0.2, 1.01, 0.2, 1, 0};
  EXPECT_DOUBLE_EQ(SpectralMoments(x, y, {}).Bpk, 3);
  // A steep edge puts the vertex beyond the neighbours.
  const std::vector<double> edge = {0, 0, 0, 10, 9.9, 9.8, 0};
  const MomentResult e = SpectralMoments(x, edge, {});
  EXPECT_GE(e.Bpk, 2);
  EXPECT_LE(e.Bpk, 4);
  // Within two points of an end the highest point stands.
  EXPECT_DOUBLE_EQ(SpectralMoments(x, std::vector<double>{0, 5, 1, 0, 0, 0, 0}, {}).Bpk, 1);
}

TEST(Moments, RunningAveragesAndTableLines) {
  MomentAverages ave;
  MomentResult r;
  for (double b : {100.0, 102.0}) {
    r.Bpk = b;
    ave.add(r);
  }
  EXPECT_EQ(ave.text(0), "");  // two spectra: still blank
  r.Bpk = 104;
  ave.add(r);
  EXPECT_EQ(ave.countText(), "n = 3");
  EXPECT_NEAR(ave.spread(0), std::sqrt(8.0 / 3), 1e-12);
  EXPECT_EQ(ave.text(0), "102.0 +/- 1.6");
  EXPECT_EQ(ave.spread(1), 0);
  ave.reset();
  EXPECT_EQ(ave.countText(), "n = 0");
  EXPECT_EQ(MomentTableLine(12, 150, 5.5, {1, 2, 3, 4, 5, 6, 7}),
            "   12  150.00    5.500   2.000   1.000   3.000   4.000   5.000  6.0000  7.0000");
  EXPECT_EQ(MomentTableHeader().substr(0, 9), "!\n! Run  ");
}

}  // namespace
}  // namespace pelta
