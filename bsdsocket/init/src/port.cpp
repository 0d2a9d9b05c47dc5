#include "bsdsocket/port.h"
