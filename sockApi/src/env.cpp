#include "sockApi/kepo.h"
#include "sockApi/kepo_signals.h"
