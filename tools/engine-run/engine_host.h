// The render host of the engine tools now lives in tools/common/engine_host.h.
#pragma once
#include "tools/common/engine_host.h"
