/*
 * The interface of a Pelta user fit function library.
 *
 * A library adds oscillation and relaxation functions to the model components of a
 * time-domain fit. Build it as a shared object named "musrfunctions.so" and put it in the
 * library folder of the settings (Libdir); the program loads it with dlopen at start-up
 * and whenever the analysis window asks for it. Oscillation code 6 is the library's
 * oscillation function 1, code 7 function 2, ...; relaxation code 9 is its relaxation
 * function 1, and so on.
 *
 * Every function is called with
 *   t          time after muon arrival (microseconds)
 *   p1..p3     the component's parameters (only the first `count` are meaningful)
 *   phase      phase offset of the point in degrees: the group's phase in an all-groups
 *              fit, minus the rotating-frame phase when the rotating frame is on, else 0
 *   field      the point's field (gauss) in a multi-run fit, else the run's field
 *   multi_run  1 in a multi-run fit, else 0
 * and returns the factor (dimensionless) at t. It must be a pure function: fits call it
 * from several threads at once. A value that is not finite stops the fit with a message.
 *
 * Texts returned by the library (names, details) must stay valid while it is loaded;
 * static strings are the usual choice.
 */
#ifndef PELTA_MUSRFUNCTIONS_H
#define PELTA_MUSRFUNCTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double (*musr_function)(double t, double p1, double p2, double p3, double phase,
                                double field, unsigned char multi_run);

/* Capacity of the name list handed to the list functions, and the highest index of the
 * parameter-name array handed to the function getters (three names: indices 0..2). */
#define MUSR_LIST_CAPACITY 199
#define MUSR_LAST_NAME_INDEX 2

/* Writes the number of oscillation (relaxation) functions into *count (at most
 * `capacity`) and a pointer to the name of function i into names[i - 1]. */
void GetOscFnList(int32_t* count, const char** names, int32_t capacity);
void GetRelFnList(int32_t* count, const char** names, int32_t capacity);

/* Function `number` (1-based): its parameter count (1..3) into *count, its entry point
 * into *entry (a pointer-sized result) and pointers to its parameter names into
 * names[0 .. last_name_index]. */
void GetOscFn_(int32_t number, int32_t* count, musr_function* entry, const char** names,
               int32_t last_name_index);
void GetRelFn_(int32_t number, int32_t* count, musr_function* entry, const char** names,
               int32_t last_name_index);

/* The older form of the two getters, with the entry point as the last argument. A library
 * exports either both GetOscFn_ and GetRelFn_ or both of these; the current form wins
 * when a library exports both. */
void GetOscFn(int32_t number, int32_t* count, const char** names, int32_t last_name_index,
              musr_function* entry);
void GetRelFn(int32_t number, int32_t* count, const char** names, int32_t last_name_index,
              musr_function* entry);

/* Help text of function `number`, shown when its label is clicked. */
const char* OscFnDetails(int32_t number);
const char* RelFnDetails(int32_t number);

#ifdef __cplusplus
}
#endif

#endif /* PELTA_MUSRFUNCTIONS_H */
