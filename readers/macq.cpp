#include "readers/macq.h"
