#include "readers/psi_bin.h"
