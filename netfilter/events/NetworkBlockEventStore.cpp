#include "events/NetworkBlockEventStore.h"
