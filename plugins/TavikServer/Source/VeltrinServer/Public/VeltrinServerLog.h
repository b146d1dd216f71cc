#pragma once
#include "Core/Logging.h"

// Every line of the module's own code goes to this category.
DECLARE_LOG_CATEGORY_EXTERN(VeltrinServerLog);
