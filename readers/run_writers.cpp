#include "readers/run_writers.h"
