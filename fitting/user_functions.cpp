/*
 * Loads the user's shared library of fit functions with dlopen, reads its oscillation and
 * relaxation lists through the library's exported C functions, and binds the chosen entries to fit
 * components. LoadUserLibrary drives the path: it releases any old library once the new file
 * exists, calls UserFunctionLibrary::Load (which uses UserLibraryLoader to resolve exports and
 * call Read once per kind), clamps every component's codes, binds entry points and refreshes
 * parameter names. The handle is closed in the destructor, so the entry pointers copied into the
 * options point into code that stays mapped only while a shared_ptr to the library is held.
 */
#include "fitting/user_functions.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "core/errors.h"
#include "core/format.h"
#include "fitting/fit_catalogue.h"
#include "fitting/fit_model.h"

namespace pelta {

// The exports of a library, as the C header examples/musrfunctions/musrfunctions.h declares them.
extern "C" {
using ListFn = void (*)(std::int32_t* count, const char** names, std::int32_t capacity);
using GetFnCurrent = void (*)(std::int32_t number, std::int32_t* paramCount, UserFitFunction* entry,
                              const char** paramNames, std::int32_t lastNameIndex);
using GetFnOlder = void (*)(std::int32_t number, std::int32_t* paramCount, const char** paramNames,
                            std::int32_t lastNameIndex, UserFitFunction* entry);
using DetailsFn = const char* (*)(std::int32_t number);
}

namespace {

// Number of name slots handed to a list export; a library reporting more than this is rejected
// rather than read past the array.
constexpr std::int32_t kListCapacity = 199;
// Passed to the getter as the highest parameter-name index it may fill; it matches the three-slot
// array in Read.
constexpr std::int32_t kLastNameIndex = 2;  // the three parameter names are indices 0..2

// A separator is added only when missing: "/lib" and "/lib/" both give "/lib/musrfunctions.so". An
// empty directory gives the bare file name.
std::string JoinPath(const std::string& directory, const char* file) {
  if (directory.empty() || directory.back() == '/') return directory + file;
  return directory + "/" + file;
}

// dlsym yields null for a missing export, so every caller tests the result before use.
template <class F>
F Symbol(void* handle, const char* name) {
  return reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

// Reads the library's function lists through its exports.
struct UserLibraryLoader {
  // Function number n, counted from 1, takes its name from names[n-1]. Missing names fall back to
  // "<kind> function n" and missing parameter names to P1..P3. Exactly one getter is called, the
  // current one whenever it is non-null. Any count outside 0..199, parameter count outside 1..3 or
  // null entry throws InOutError.
  static std::vector<UserFunction> Read(UserFunctionLibrary& lib, const char* kind, ListFn list,
                                        GetFnCurrent current, GetFnOlder older, DetailsFn details) {
    std::vector<const char*> names(kListCapacity, nullptr);
    std::int32_t count = 0;
    list(&count, names.data(), kListCapacity);
    if (count < 0 || count > kListCapacity)
      throw InOutError(Format(
          "User fit function library %s from %s lists %d %s functions "
          "(0 to %d allowed)",
          UserFunctionLibrary::kFileName, lib.directory_.c_str(), count, kind, kListCapacity));
    std::vector<UserFunction> out;
    for (std::int32_t number = 1; number <= count; ++number) {
      UserFunction fn;
      const char* name = names[static_cast<std::size_t>(number - 1)];
      fn.name = name ? name : Format("%s function %d", kind, number);
      std::int32_t paramCount = 0;
      const char* paramNames[kLastNameIndex + 1] = {nullptr, nullptr, nullptr};
      UserFitFunction entry = nullptr;
      // The two getter layouts take the same values and differ only in argument order.
      if (current) current(number, &paramCount, &entry, paramNames, kLastNameIndex);
      else older(number, &paramCount, paramNames, kLastNameIndex, &entry);
      if (paramCount < 1 || paramCount > 3 || !entry)
        throw InOutError(
            Format("User fit function library %s from %s: %s function %d (%s) has "
                   "%d parameters%s",
                   UserFunctionLibrary::kFileName, lib.directory_.c_str(), kind, number,
                   fn.name.c_str(), paramCount, entry ? "" : " and no entry point"));
      fn.paramCount = paramCount;
      fn.entry = entry;
      for (int p = 0; p < paramCount; ++p)
        fn.paramNames.push_back(paramNames[p] ? paramNames[p] : Format("P%d", p + 1));
      const char* text = details(number);
      fn.details = text ? text : "";
      out.push_back(std::move(fn));
    }
    return out;
  }

  // The checks run in a fixed order so the message names the first failure: missing folder,
  // missing file, load failure, then missing exports.
  static std::shared_ptr<UserFunctionLibrary> Load(const std::string& directory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (directory.empty() || !fs::is_directory(directory, ec))
      throw InOutError("Unable to find function search directory " + directory);
    const std::string path = JoinPath(directory, UserFunctionLibrary::kFileName);
    if (!fs::exists(path, ec))
      throw InOutError(std::string("No user fit function library ") +
                       UserFunctionLibrary::kFileName + " found in " + directory);
    // Built with new because the constructor is private and reachable only through the friend
    // loader.
    std::shared_ptr<UserFunctionLibrary> lib(new UserFunctionLibrary);
    lib->directory_ = directory;
    // RTLD_NOW resolves every symbol at load time, so unresolved symbols fail here instead of
    // during a fit; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle_) {
      const char* why = dlerror();
      throw InOutError(
          Format("Unable to load user fit function library %s from %s (Error message: %s)",
                 UserFunctionLibrary::kFileName, directory.c_str(), why ? why : "unknown"));
    }
    void* h = lib->handle_;
    const auto oscList = Symbol<ListFn>(h, "GetOscFnList");
    const auto relList = Symbol<ListFn>(h, "GetRelFnList");
    const auto oscDetails = Symbol<DetailsFn>(h, "OscFnDetails");
    const auto relDetails = Symbol<DetailsFn>(h, "RelFnDetails");
    const auto oscCurrent = Symbol<GetFnCurrent>(h, "GetOscFn_");
    const auto relCurrent = Symbol<GetFnCurrent>(h, "GetRelFn_");
    // The current getters are used only when both are exported. A library with just one of them
    // needs the whole older pair instead.
    const bool current = oscCurrent && relCurrent;
    const auto oscOlder = current ? nullptr : Symbol<GetFnOlder>(h, "GetOscFn");
    const auto relOlder = current ? nullptr : Symbol<GetFnOlder>(h, "GetRelFn");
    // Throwing here drops the only reference to lib, whose destructor closes the handle already
    // opened.
    if (!oscList || !relList || !oscDetails || !relDetails || (!current && !(oscOlder && relOlder)))
      throw InOutError(std::string("Error loading user fit function library ") +
                       UserFunctionLibrary::kFileName + " from " + directory);
    lib->osc_ =
        Read(*lib, "oscillation", oscList, current ? oscCurrent : nullptr, oscOlder, oscDetails);
    lib->rel_ =
        Read(*lib, "relaxation", relList, current ? relCurrent : nullptr, relOlder, relDetails);
    return lib;
  }
};

std::shared_ptr<UserFunctionLibrary> UserFunctionLibrary::Load(const std::string& directory) {
  return UserLibraryLoader::Load(directory);
}

UserFunctionLibrary::~UserFunctionLibrary() {
  if (handle_) dlclose(handle_);
}

std::string UserFunctionLibrary::LoadedMessage() const {
  return std::string("User fit function library ") + kFileName + " has been loaded from " +
         directory_;
}

// Valid numbers are 1..count; 0 or count+1 gives null.
const UserFunction* UserFunctionLibrary::Oscillation(int number) const {
  return number >= 1 && number <= OscillationCount() ? &osc_[static_cast<std::size_t>(number - 1)]
                                                     : nullptr;
}

const UserFunction* UserFunctionLibrary::Relaxation(int number) const {
  return number >= 1 && number <= RelaxationCount() ? &rel_[static_cast<std::size_t>(number - 1)]
                                                    : nullptr;
}

// When the new file is absent, the old library is not released and stays in state.Library despite
// the failure message.
LibraryLoadResult LoadUserLibrary(FitState& state, const std::string& directory) {
  LibraryLoadResult result;
  namespace fs = std::filesystem;
  std::error_code ec;
  // A previous library is released only once the new file is known to be there.
  if (!directory.empty() && fs::exists(JoinPath(directory, UserFunctionLibrary::kFileName), ec))
    ReleaseUserLibrary(state);
  try {
    state.Library = UserFunctionLibrary::Load(directory);
    result.loaded = true;
    result.message = state.Library->LoadedMessage();
  } catch (const PeltaError& e) {
    result.message = e.what();
  }
  // Clamping runs whether or not loading succeeded, using whatever library state now holds,
  // possibly none.
  const int maxOsc = MaxOscillationCode(state.Library.get());
  const int maxRel = MaxRelaxationCode(state.Library.get());
  for (int k = 1; k <= kMaxComponents; ++k) {
    state.Fitpar.Osc[k] = static_cast<std::uint8_t>(std::min<int>(state.Fitpar.Osc[k], maxOsc));
    state.Fitpar.Rel[k] = static_cast<std::uint8_t>(std::min<int>(state.Fitpar.Rel[k], maxRel));
  }
  if (result.loaded) {
    // A RangeError from binding is not caught here and leaves this function after state.Library
    // has been replaced.
    BindUserFunctions(state.Fitpar, state.Library.get(), state.Options);
    state.Options.UserLibrary = state.Library;
  }
  SetParamNames(state);
  return result;
}

void ReleaseUserLibrary(FitState& state) {
  // Entry arrays are cleared before the references are dropped, so no option keeps a pointer into
  // code that may then be unloaded.
  state.Options.UserOsc.fill(nullptr);
  state.Options.UserRel.fill(nullptr);
  state.Options.UserLibrary.reset();
  state.Library.reset();
}

// Every slot is nulled first, so stale entries from an earlier binding never survive, and
// unselected components stay null. A code above the last catalogue code selects library number
// code minus that code: with a last oscillation code of 5, code 7 picks oscillation function 2.
void BindUserFunctions(const Tfitpar& fitpar, const UserFunctionLibrary* library,
                       TFitFunctionOptions& options) {
  for (int k = 1; k <= kMaxComponents; ++k) {
    options.UserOsc[k] = nullptr;
    options.UserRel[k] = nullptr;
    if (!fitpar.Sel[k]) continue;
    if (fitpar.Osc[k] > kLastOscCode) {
      const UserFunction* fn =
          library ? library->Oscillation(fitpar.Osc[k] - kLastOscCode) : nullptr;
      if (!fn)
        throw RangeError(
            Format("Component %d uses user oscillation function %d, but no user fit "
                   "function library offering it is loaded",
                   k, fitpar.Osc[k] - kLastOscCode));
      options.UserOsc[k] = fn->entry;
    }
    if (fitpar.Rel[k] > kLastRelCode) {
      const UserFunction* fn =
          library ? library->Relaxation(fitpar.Rel[k] - kLastRelCode) : nullptr;
      if (!fn)
        throw RangeError(
            Format("Component %d uses user relaxation function %d, but no user fit "
                   "function library offering it is loaded",
                   k, fitpar.Rel[k] - kLastRelCode));
      options.UserRel[k] = fn->entry;
    }
  }
}

}  // namespace pelta
