/*
 * Turns the numeric oscillation and relaxation codes of a model component into the descriptions
 * the component panel shows. Codes of the fixed catalogue are built in a switch through Entry. A
 * code above kLastOscCode or kLastRelCode is shifted down by that value and looked up in the user
 * library, so oscillation code 6 asks the library for its oscillation 1. A null library, a
 * function the library does not return, or any other code outside the switch gives a placeholder
 * named by its code and marked as a user function. The Max functions give the highest code this
 * offset scheme can reach.
 */
#include "fitting/fit_catalogue.h"

#include "core/format.h"
#include "fitting/user_functions.h"

namespace pelta {
namespace {

// Builds one catalogue entry. The three-element arrays are moved in, unused slots stay empty
// strings, and bySize defaults to all false, so only entries that pass it mark parameters as taken
// by size.
FunctionInfo Entry(const char* label, int count, std::array<std::string, 3> labels,
                   std::array<std::string, 3> units, std::array<std::string, 3> names,
                   const char* help, std::array<bool, 3> bySize = {}) {
  FunctionInfo f;
  f.bySize = bySize;
  f.label = label;
  f.paramCount = count;
  f.paramLabels = std::move(labels);
  f.units = std::move(units);
  f.names = std::move(names);
  f.help = help;
  return f;
}

// Describes a library function. When fn is null it gives a placeholder such as "Function 9" with
// no parameters, still flagged as user.
FunctionInfo FromLibrary(const UserFunction* fn, int code) {
  if (!fn) {
    FunctionInfo f;
    f.label = Format("Function %d", code);
    f.user = true;
    return f;
  }
  FunctionInfo f;
  f.label = fn->name;
  f.paramCount = fn->paramCount;
  // paramCount is copied as the library gives it, but only the first three names fit the
  // three-slot arrays. Units stay empty and bySize stays all false for library functions.
  for (int i = 0; i < fn->paramCount && i < 3; ++i) {
    f.paramLabels[static_cast<std::size_t>(i)] = fn->paramNames[static_cast<std::size_t>(i)];
    // The name of a library parameter carries the component number like every other name.
    f.names[static_cast<std::size_t>(i)] = "C%1d " + fn->paramNames[static_cast<std::size_t>(i)];
  }
  f.help = fn->details;
  f.user = true;
  return f;
}

}  // namespace

FunctionInfo OscillationInfo(int code, const UserFunctionLibrary* library) {
  switch (code) {
    case 0:
      return Entry("None", 0, {}, {}, {}, "No oscillation defined");
    case 1:
      return Entry("Rotation Freq", 2, {"Freq", "Phase", ""}, {"MHz", "deg", ""},
                   {"C%1d Frequency", "C%1d Phase", ""},
                   "Muon precessing at a specified frequency");
    case 2:
      return Entry("Rotation Field", 2, {"Field", "Phase", ""}, {"G", "deg", ""},
                   {"C%1d Field", "C%1d Phase", ""},
                   "Muon precessing in a transverse local magnetic field");
    case 3:
      return Entry("Kubo-Toyabe", 3, {"Delta", "Field", "Fluct"}, {"MHz", "G", "MHz"},
                   {"C%1d Delta", "C%1d Field", "C%1d Fluct rate"},
                   "Kubo-Toyabe function for the specified distribution width, applied field "
                   "and fluctuation rate",
                   {true, true, true});
    case 4:
      return Entry("LF Keren", 3, {"Delta", "Field", "Fluct"}, {"MHz", "G", "MHz"},
                   {"C%1d Delta", "C%1d Field", "C%1d Fluct rate"},
                   "Amit's longitudinal-field version of the Abragam function: A. Keren, "
                   "Phys. Rev. B50, 10039 (1994)",
                   {true, true, true});
    case 5:
      return Entry("Scaled Rot Freq", 3, {"Freq", "Phase", "Scaling"}, {"MHz", "deg", ""},
                   {"C%1d Frequency", "C%1d Phase", "C%1d Scaling"}, "");
    default:
      break;
  }
  // Codes above the catalogue index the library from 1: code kLastOscCode + 1 is the library's
  // first oscillation. Negative codes also fall through to the placeholder.
  if (code > kLastOscCode)
    return FromLibrary(library ? library->Oscillation(code - kLastOscCode) : nullptr, code);
  return FromLibrary(nullptr, code);
}

FunctionInfo RelaxationInfo(int code, const UserFunctionLibrary* library) {
  switch (code) {
    case 0:
      return Entry("None", 0, {}, {}, {}, "No relaxation defined");
    case 1:
      return Entry("Lorentzian", 1, {"Lambda", "", ""}, {"MHz", "", ""}, {"C%1d Lambda", "", ""},
                   "Lorentzian relaxation: exp(-lambda*t)", {true, false, false});
    case 2:
      return Entry("Gaussian", 1, {"Sigma", "", ""}, {"MHz", "", ""}, {"C%1d Sigma", "", ""},
                   "Gaussian relaxation: exp(-(sigma*t)^2)", {true, false, false});
    case 3:
      return Entry("Gaussian2", 1, {"Sigma", "", ""}, {"MHz", "", ""}, {"C%1d Sigma", "", ""},
                   "Gaussian relaxation variant: exp(-(sigma*t)^2/2)", {true, false, false});
    case 4:
      return Entry("Stretched Exp", 2, {"Lambda", "Beta", ""}, {"MHz", "", ""},
                   {"C%1d Lambda", "C%1d Beta", ""},
                   "Stretched exponential relaxation: exp(-(lambda*t)^beta)");
    case 5:
      return Entry("Risch-Kehr", 1, {"Gamma", "", ""}, {"MHz", "", ""}, {"C%1d Gamma", "", ""},
                   "Risch-Kehr relaxation function: exp(gamma*t)*erfc((gamma*t)^0.5)");
    case 6:
      return Entry("Gaussian(s^2)", 1, {"Sigma^2", "", ""}, {"MHz^2", "", ""},
                   {"C%1d Sigma sqd", "", ""},
                   "Gaussian relaxation variant (s2=sigma^2): exp(-s2*t^2)");
    case 7:
      return Entry("Abragam", 2, {"Sigma", "1/tau-c", ""}, {"MHz", "MHz", ""},
                   {"C%1d Sigma", "C%1d 1/tau-c", ""},
                   "TF Abragam relaxation function: exp(-((sigma*tau)^2*(exp(-t/tau)-1+t/tau)))",
                   {true, false, false});
    case 8:
      return Entry("Fnorm Str Exp", 2, {"Lam/Freq", "Beta", ""}, {"", "", ""},
                   {"C%1d Lam/Freq", "C%1d Beta", ""},
                   "Stretched exponential with lambda normalised to the oscillation frequency");
    default:
      break;
  }
  if (code > kLastRelCode)
    return FromLibrary(library ? library->Relaxation(code - kLastRelCode) : nullptr, code);
  return FromLibrary(nullptr, code);
}

// The selector range is contiguous: catalogue codes 0..5, then one code per library oscillation,
// so a library with two oscillations allows 0..7. A null library allows only the catalogue.
int MaxOscillationCode(const UserFunctionLibrary* library) {
  return kLastOscCode + (library ? library->OscillationCount() : 0);
}

// The same scheme for relaxations gives catalogue codes 0..8, then the library's. CodeWithLabel in
// the fit-log reader searches every code from 0 up to this bound.
int MaxRelaxationCode(const UserFunctionLibrary* library) {
  return kLastRelCode + (library ? library->RelaxationCount() : 0);
}

}  // namespace pelta
