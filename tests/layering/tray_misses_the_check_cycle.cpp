#include "alerts/tray_alerts.h"
#include "engine/check_cycle.h"
