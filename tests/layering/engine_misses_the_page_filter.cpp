// The check cycle reads filtered pages through its own interface: the page
// filter is out of its reach.
#include "engine/check_cycle.h"
#include "pagetext/page_filter.h"
