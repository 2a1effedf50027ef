#include "events/Uuid.h"
