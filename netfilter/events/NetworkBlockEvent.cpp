#include "events/NetworkBlockEvent.h"
