#pragma once
// The user's library of extra oscillation and relaxation functions, "musrfunctions.so" in
// the library folder of the settings, loaded with dlopen. The C interface a library author
// compiles against is examples/musrfunctions/musrfunctions.h.
#include <string>
#include <vector>

#include "fitting/fit_parameters.h"

namespace pelta {

// One function offered by the library.
struct UserFunction {
  std::string name;
  int paramCount = 1;  // 1..3
  std::vector<std::string> paramNames;
  std::string details;  // help text
  UserFitFunction entry = nullptr;
};

class UserFunctionLibrary {
public:
  static constexpr const char* kFileName = "musrfunctions.so";

  // Loads `directory` + kFileName. Throws InOutError with the message to show when the
  // folder or the file is missing, the file does not load, or an export is missing.
  static std::shared_ptr<UserFunctionLibrary> Load(const std::string& directory);

  ~UserFunctionLibrary();
  UserFunctionLibrary(const UserFunctionLibrary&) = delete;
  UserFunctionLibrary& operator=(const UserFunctionLibrary&) = delete;

  // "User fit function library musrfunctions.so has been loaded from <dir>".
  std::string LoadedMessage() const;
  const std::string& Directory() const { return directory_; }

  // Functions by 1-based number (oscillation code c >= 6 is number c-5, relaxation
  // code c >= 9 is number c-8); null when out of range.
  int OscillationCount() const { return static_cast<int>(osc_.size()); }
  int RelaxationCount() const { return static_cast<int>(rel_.size()); }
  const UserFunction* Oscillation(int number) const;
  const UserFunction* Relaxation(int number) const;

private:
  UserFunctionLibrary() = default;
  void* handle_ = nullptr;
  std::string directory_;
  std::vector<UserFunction> osc_, rel_;
  friend struct UserLibraryLoader;
};

// Loads the library into `state` (replacing a previous one, which is released), limits
// every component's selectors to the new maximum codes and copies the entry points of the
// chosen functions into the options. Returns the message to show: the loaded message, or
// the reason it failed (then no library is loaded).
struct LibraryLoadResult {
  bool loaded = false;
  std::string message;
};
LibraryLoadResult LoadUserLibrary(FitState& state, const std::string& directory);

// Releases the library; components keep their codes. The options lose their entries.
void ReleaseUserLibrary(FitState& state);

// Copies the entry points of the functions each component has chosen into the options
// (null for catalogue functions). Throws RangeError naming a component whose code needs a
// library function that is not loaded.
void BindUserFunctions(const Tfitpar& fitpar, const UserFunctionLibrary* library,
                       TFitFunctionOptions& options);

}  // namespace pelta
