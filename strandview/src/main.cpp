/*
 * Describes Strandview in an AppProgram and lets qMain run it.
 */
#include "appprogram.h"
#include "appstartup.h"
#include "strandviewcfg.h"

int main(int argc, char *argv[])
{
    initStrandviewResources();
    AppProgram program;
    fillStrandviewProgram(program);
    return qMain(argc, argv, program);
}
