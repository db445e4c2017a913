// Text through the engine's client interface.
#include "FontEngineTestSupport.h"

using namespace enginetest;
