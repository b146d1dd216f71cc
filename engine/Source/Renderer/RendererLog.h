#pragma once
// The renderer's log category.
#include "Core/Logging.h"

DECLARE_LOG_CATEGORY_EXTERN(LogRenderer);
