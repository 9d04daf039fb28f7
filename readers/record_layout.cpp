#include "readers/record_layout.h"
