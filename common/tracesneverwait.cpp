/*
 * Counts the guards alive in the calling thread, so nested ones work.
 */
#include "tracesneverwait.h"

namespace {
thread_local int depth = 0;
}

TracesNeverWait::TracesNeverWait()
{
    ++depth;
}

TracesNeverWait::~TracesNeverWait()
{
    --depth;
}

bool TracesNeverWait::active()
{
    return depth > 0;
}
