#include "readers/triumf.h"
