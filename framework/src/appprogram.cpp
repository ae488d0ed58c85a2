/*
 * Holds the process's one AppProgram, built on first use and replaced by assignment.
 */
#include "appprogram.h"

namespace {
AppProgram &current()
{
    static AppProgram program;
    return program;
}
}

const AppProgram &appProgram()
{
    return current();
}

void setAppProgram(const AppProgram &program)
{
    current() = program;
}
