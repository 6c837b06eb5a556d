#pragma once

#include "tools/AllocationCounter.h"
