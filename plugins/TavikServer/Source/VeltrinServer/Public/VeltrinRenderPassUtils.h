#pragma once
// The render-settings vocabulary shared by the answers, the knob application
// and the passes, one concept per header: the pass catalogue, the names of
// images on the wire, the knob table, the channel list, the knob application
// and the work cap.
#include "VeltrinChannelList.h"
#include "VeltrinKnobApplication.h"
#include "VeltrinKnobTable.h"
#include "VeltrinPassNames.h"
#include "VeltrinRenderPassCatalogue.h"
#include "VeltrinRenderWork.h"
