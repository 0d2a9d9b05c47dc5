#include "vlan/vlan.h"
