// The user function library: the example musrfunctions.so loaded and evaluated, and the
// messages of a library that is missing, incomplete or gives values that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "core/errors.h"
#include "fitting/asym_fit_function.h"
#include "fitting/fit_catalogue.h"
#include "fitting/fit_model.h"
#include "fitting/user_functions.h"

using namespace pelta;

namespace {

// Turns the group phase of 30 degrees into radians inside the expected values below.
constexpr double kPi = std::numbers::pi;
const std::string kExampleDir = PELTA_MUSRFUNCTIONS_DIR;
// Subfolder names are appended straight to kFixtureDir, so it has to end with a path separator.
const std::string kFixtureDir = FIT_FIXTURE_DIR;

}  // namespace

TEST(FitUserLibrary, ExampleLibraryLoadsAndEvaluates) {
  FitState s;
  // Library functions come after the built-in codes. The failure test falls back to 5 and 8, and
  // Relaxation(2) is bound for code 10 below. So codes 6 and 9 are each library's first function.
  s.Fitpar.Osc[1] = 6;  // library oscillation 1
  s.Fitpar.Rel[1] = 9;  // library relaxation 1
  // Besides loading, the call names the parameters of the components already set to library codes
  // and binds their entry points into s.Options. The checks on ParamName and UserOsc below rely on
  // that.
  const LibraryLoadResult loaded = LoadUserLibrary(s, kExampleDir);
  ASSERT_TRUE(loaded.loaded) << loaded.message;
  EXPECT_EQ(loaded.message,
            "User fit function library musrfunctions.so has been loaded from " + kExampleDir);
  // The codes run to 7 and 10, so the example library adds two oscillations and two relaxations.
  EXPECT_EQ(MaxOscillationCode(s.Library.get()), 7);
  EXPECT_EQ(MaxRelaxationCode(s.Library.get()), 10);
  const FunctionInfo osc = OscillationInfo(6, s.Library.get());
  EXPECT_EQ(osc.label, "Bessel J0");
  EXPECT_TRUE(osc.user);
  EXPECT_EQ(osc.paramCount, 2);
  EXPECT_EQ(RelaxationInfo(10, s.Library.get()).label, "Lor x Gauss");
  EXPECT_EQ(s.ParamName[pidx::OscP(1, 1)], "C1 Freq");
  EXPECT_EQ(s.ParamName[pidx::RelP(1, 1)], "C1 a");
  EXPECT_NE(s.Options.UserOsc[1], nullptr);

  // J0(2 pi f t + phase) x Lorentzian Kubo-Toyabe in an all-groups fit, where the group's
  // phase reaches the library function.
  s.Fitpar.grp = fgAll;
  // All entries start at zero. ARelax of 20 shows up as 0.2 in the expected asymmetry, and N0 of
  // 1000 scales the counts.
  ParamVector p{};
  p[pidx::ARelax] = 20;
  p[pidx::BslnBeta] = 1;
  p[pidx::OscP(1, 1)] = 2.5;
  p[pidx::OscP(1, 2)] = 0;
  p[pidx::RelP(1, 1)] = 0.3;
  p[pidx::GrpN0(1)] = 1000;
  p[pidx::GrpAmpl(1)] = 1;
  p[pidx::GrpPhas(1)] = 30;
  std::vector<double> x, x2;
  for (int i = 0; i < 100; ++i) {
    x.push_back(0.05 * i);
    x2.push_back(1);
  }
  // Every point has group 1, taken from x2, so group 1's N0, amplitude factor and phase apply
  // throughout.
  TAsymFitFunction f(s.Options, s.Fitpar, x, x2, std::span<const double>(p.data(), p.count));
  f.ArrayMusrFunc();
  PointModel point(s.Fitpar, s.Options);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = x[i], at = 0.3 * t;
    // Worked value at t = 0: J0(pi/6) is about 0.9326 and the relaxation factor is 1. That gives a
    // of about 0.1865 and about 1186.5 counts.
    const double a = 0.2 * std::cyl_bessel_j(0.0, 2 * kPi * 2.5 * t + 30 * kPi / 180) *
                     (1.0 / 3 + 2.0 / 3 * (1 - at) * std::exp(-at));
    ASSERT_NEAR(f.FunctionResult()[i], (1 + a) * 1000, 1e-9) << t;
    // The point-by-point model, asked for group 1, must reproduce each array value.
    ASSERT_NEAR(point.Value(std::span<const double>(p.data(), p.count), t, 1),
                f.FunctionResult()[i], 1e-9);
  }

  // Choosing another library function: the collect step binds its entry point.
  s.Fitpar.Rel[1] = 10;
  // Changing the selector alone does not rebind anything. Collect for component 1 picks up code 10
  // and renames its second parameter.
  Collect(s, 1);
  EXPECT_EQ(s.Options.UserRel[1], s.Library->Relaxation(2)->entry);
  EXPECT_EQ(s.ParamName[pidx::RelP(1, 2)], "C1 Sigma");

  // Releasing the library: the fit function refuses components that need it.
  ReleaseUserLibrary(s);
  EXPECT_THROW(
      TAsymFitFunction(s.Options, s.Fitpar, x, x2, std::span<const double>(p.data(), p.count)),
      RangeError);
}

TEST(FitUserLibrary, FailuresGiveMessagesAndKeepCodesInRange) {
  struct Case {
    std::string directory;
    std::string message;
  };
  const std::string missing = kFixtureDir + "no_such_folder/";
  const std::string empty = kFixtureDir;  // a folder without musrfunctions.so
  const std::string incomplete = kFixtureDir + "fixture_incomplete/";
  const std::vector<Case> cases = {
      {missing, "Unable to find function search directory " + missing},
      {empty, "No user fit function library musrfunctions.so found in " + empty},
      {incomplete, "Error loading user fit function library musrfunctions.so from " + incomplete},
  };
  for (const Case& c : cases) {
    FitState s;
    // Each case starts with the example library loaded. Component 2 then selects its top codes, 7
    // and 10, so the test can see whether they survive the failed load.
    ASSERT_TRUE(LoadUserLibrary(s, kExampleDir).loaded);
    s.Fitpar.Osc[2] = 7;
    s.Fitpar.Rel[2] = 10;
    const LibraryLoadResult r = LoadUserLibrary(s, c.directory);
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(r.message, c.message);
    // The fixture folder holds a file of the right name. The old library is released before the
    // load fails, and the selectors drop to 5 and 8, the highest built-in codes. When the folder
    // or file is absent, nothing is released.
    if (c.directory == incomplete) {
      // The previous library was released for the new file: the selectors fall back.
      EXPECT_EQ(s.Library, nullptr);
      EXPECT_EQ(s.Fitpar.Osc[2], 5);
      EXPECT_EQ(s.Fitpar.Rel[2], 8);
    } else {
      EXPECT_NE(s.Library, nullptr);  // nothing to replace it with: the old one stays
      EXPECT_EQ(s.Fitpar.Osc[2], 7);
    }
  }

  // A file that is not a library.
  const std::filesystem::path bogus =
      std::filesystem::temp_directory_path() / "pelta_fit_bogus_lib";
  std::filesystem::create_directories(bogus);
  {
    // A plain text file with the library's name makes the dynamic loader itself refuse the file.
    std::FILE* file = std::fopen((bogus / "musrfunctions.so").c_str(), "w");
    std::fputs("not a library", file);
    std::fclose(file);
  }
  FitState s;
  const LibraryLoadResult r = LoadUserLibrary(s, bogus.string() + "/");
  EXPECT_FALSE(r.loaded);
  // The loader's own error text follows the prefix, so only the prefix is compared (rfind at 0 is
  // a starts-with test).
  EXPECT_EQ(r.message.rfind("Unable to load user fit function library musrfunctions.so from " +
                                bogus.string() + "/ (Error message: ",
                            0),
            0u)
      << r.message;
  std::filesystem::remove_all(bogus);
}

TEST(FitUserLibrary, OlderInterfaceAndNonFiniteValuesAreReported) {
  FitState s;
  s.Fitpar.Osc[1] = 6;
  s.Fitpar.Rel[1] = 9;
  const LibraryLoadResult loaded = LoadUserLibrary(s, kFixtureDir + "fixture_older/");
  ASSERT_TRUE(loaded.loaded) << loaded.message;
  EXPECT_EQ(s.Library->Oscillation(1)->name, "Unstable");
  EXPECT_EQ(s.Library->Relaxation(1)->details, "Always 1");
  ParamVector p{};
  p[pidx::ARelax] = 20;
  // At t = 1.5 the library returns NaN, as the point check at the end shows; the early times stay
  // finite. x2 has three zeros, enough for either vector.
  std::vector<double> early = {0.1, 0.5, 0.9}, late = {0.5, 1.5}, x2(3, 0.0);
  TAsymFitFunction ok(s.Options, s.Fitpar, early, x2, std::span<const double>(p.data(), p.count));
  ok.ArrayMusrFunc();
  // At t = 0.9 the result is exactly the ARelax amplitude of 20, with the relaxation named "Always
  // 1".
  EXPECT_EQ(ok.FunctionResult()[2], 20.0);
  TAsymFitFunction bad(s.Options, s.Fitpar, late, x2, std::span<const double>(p.data(), p.count));
  try {
    // The non-finite value must surface as an OverflowError naming the library function, not pass
    // silently into the result.
    bad.ArrayMusrFunc();
    FAIL() << "a NaN from the library went unnoticed";
  } catch (const OverflowError& e) {
    EXPECT_NE(std::string(e.what()).find("Unstable"), std::string::npos) << e.what();
  }
  PointModel point(s.Fitpar, s.Options);
  // The point form checks the same NaN, here for group 0 at t = 1.5.
  EXPECT_THROW(point.Value(std::span<const double>(p.data(), p.count), 1.5, 0), OverflowError);
}
