#include "readers/word_reader.h"
