#include "readers/mdu.h"
