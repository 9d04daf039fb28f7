// An example user fit function library with functions physicists use that the fixed
// catalogues lack:
//   oscillation 1 "Bessel J0"       J0(2 pi f t + phase): the field distribution of an
//                                   incommensurate spin-density wave (a sine-modulated
//                                   internal field) seen by the muons
//   oscillation 2 "Bessel J0 Field" the same with the maximum field in gauss
//   relaxation 1  "Lorentzian KT"   static zero-field Kubo-Toyabe for a Lorentzian field
//                                   distribution (dilute moments): 1/3 + 2/3 (1 - a t) e^(-a t)
//   relaxation 2  "Lor x Gauss"     exp(-lambda t) exp(-(sigma t)^2)
#include "musrfunctions.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kMuonGyromagnetic = 0.01355342;  // MHz per gauss

double BesselJ0(double t, double freq, double phase, double, double offset, double, unsigned char) {
  return std::cyl_bessel_j(0.0, std::fabs(kTwoPi * freq * t + (phase + offset) * kDegree));
}

double BesselJ0Field(double t, double field, double phase, double, double offset, double,
                     unsigned char) {
  return BesselJ0(t, kMuonGyromagnetic * field, phase, 0.0, offset, 0.0, 0);
}

double LorentzianKT(double t, double a, double, double, double, double, unsigned char) {
  const double x = std::fabs(a) * t;
  return 1.0 / 3.0 + 2.0 / 3.0 * (1.0 - x) * std::exp(-x);
}

double LorentzGauss(double t, double lambda, double sigma, double, double, double, unsigned char) {
  const double s = sigma * t;
  return std::exp(-std::fabs(lambda) * t - s * s);
}

struct Entry {
  const char* name;
  int32_t count;
  const char* params[3];
  musr_function fn;
  const char* details;
};

const Entry kOsc[] = {
    {"Bessel J0",
     2,
     {"Freq", "Phase", ""},
     BesselJ0,
     "Incommensurate magnetic order: J0(2*pi*f*t + phase), f the maximum precession frequency "
     "(MHz)"},
    {"Bessel J0 Field",
     2,
     {"Field", "Phase", ""},
     BesselJ0Field,
     "Incommensurate magnetic order: J0(2*pi*gamma*B*t + phase), B the maximum field (G)"},
};
const Entry kRel[] = {
    {"Lorentzian KT",
     1,
     {"a", "", ""},
     LorentzianKT,
     "Static Lorentzian Kubo-Toyabe (dilute moments): 1/3 + 2/3*(1 - a*t)*exp(-a*t)"},
    {"Lor x Gauss",
     2,
     {"Lambda", "Sigma", ""},
     LorentzGauss,
     "Lorentzian times Gaussian relaxation: exp(-lambda*t)*exp(-(sigma*t)^2)"},
};

template <std::size_t N>
void List(const Entry (&table)[N], int32_t* count, const char** names, int32_t capacity) {
  *count = 0;
  for (std::size_t i = 0; i < N && static_cast<int32_t>(i) < capacity; ++i) {
    names[i] = table[i].name;
    *count = static_cast<int32_t>(i + 1);
  }
}

template <std::size_t N>
void Get(const Entry (&table)[N], int32_t number, int32_t* count, musr_function* entry,
         const char** names, int32_t lastNameIndex) {
  if (number < 1 || number > static_cast<int32_t>(N)) {
    *count = 0;
    *entry = nullptr;
    return;
  }
  const Entry& e = table[number - 1];
  *count = e.count;
  *entry = e.fn;
  for (int32_t i = 0; i <= lastNameIndex && i < 3; ++i) names[i] = e.params[i];
}

template <std::size_t N>
const char* Details(const Entry (&table)[N], int32_t number) {
  return number >= 1 && number <= static_cast<int32_t>(N) ? table[number - 1].details : "";
}

}  // namespace

extern "C" {

void GetOscFnList(int32_t* count, const char** names, int32_t capacity) {
  List(kOsc, count, names, capacity);
}
void GetRelFnList(int32_t* count, const char** names, int32_t capacity) {
  List(kRel, count, names, capacity);
}

void GetOscFn_(int32_t number, int32_t* count, musr_function* entry, const char** names,
               int32_t lastNameIndex) {
  Get(kOsc, number, count, entry, names, lastNameIndex);
}
void GetRelFn_(int32_t number, int32_t* count, musr_function* entry, const char** names,
               int32_t lastNameIndex) {
  Get(kRel, number, count, entry, names, lastNameIndex);
}

const char* OscFnDetails(int32_t number) { return Details(kOsc, number); }
const char* RelFnDetails(int32_t number) { return Details(kRel, number); }

}  // extern "C"
