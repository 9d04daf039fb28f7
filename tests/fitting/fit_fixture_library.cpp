// Stand-in user function libraries for the loader's failure paths, built twice:
//   FIXTURE_OLDER       the older getters (entry point last); its oscillation function
//                       gives NaN after 1 us
//   FIXTURE_INCOMPLETE  the current getters but no RelFnDetails
#include <cmath>

#include "musrfunctions.h"

namespace {

// The comparison is strict, so t = 1.0 still gives 1.0 and any later time gives NaN. The other six
// arguments are ignored.
double Unstable(double t, double, double, double, double, double, unsigned char) {
  return t > 1.0 ? std::nan("") : 1.0;
}
double Flat(double, double, double, double, double, double, unsigned char) { return 1.0; }

// Only the first of the three parameter slots has a name. Describe hands out pointers into this
// table.
const char* const kParamNames[3] = {"Rate", "", ""};

// Only function number 1 exists: any other number reports count 0 and a null entry, yet the names
// are still written. Names go to indices 0 to last, capped at 2, so last = 5 writes three and last
// = -1 writes none.
void Describe(int32_t number, int32_t* count, musr_function* entry, const char** names,
              int32_t last, musr_function fn) {
  *count = number == 1 ? 1 : 0;
  *entry = number == 1 ? fn : nullptr;
  for (int32_t i = 0; i <= last && i < 3; ++i) names[i] = kParamNames[i];
}

}  // namespace

extern "C" {

// A single function is reported whatever the third argument is, so the caller's array needs room
// for one name.
void GetOscFnList(int32_t* count, const char** names, int32_t) {
  *count = 1;
  names[0] = "Unstable";
}
void GetRelFnList(int32_t* count, const char** names, int32_t) {
  *count = 1;
  names[0] = "Flat";
}
const char* OscFnDetails(int32_t) { return "Gives NaN after 1 us"; }

#ifdef FIXTURE_OLDER
// Same work as GetOscFn_, with the entry pointer as the last argument instead of the third.
void GetOscFn(int32_t number, int32_t* count, const char** names, int32_t last,
              musr_function* entry) {
  Describe(number, count, entry, names, last, Unstable);
}
void GetRelFn(int32_t number, int32_t* count, const char** names, int32_t last,
              musr_function* entry) {
  Describe(number, count, entry, names, last, Flat);
}
const char* RelFnDetails(int32_t) { return "Always 1"; }
#else
void GetOscFn_(int32_t number, int32_t* count, musr_function* entry, const char** names,
               int32_t last) {
  Describe(number, count, entry, names, last, Unstable);
}
void GetRelFn_(int32_t number, int32_t* count, musr_function* entry, const char** names,
               int32_t last) {
  Describe(number, count, entry, names, last, Flat);
}
#endif

}  // extern "C"
