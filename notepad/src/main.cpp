/*
 * Starts the program by handing notepadAppProgram's result to qMain.
 */
#include "appstartup.h"
#include "notepadprogram.h"

int main(int argc, char *argv[])
{
    return qMain(argc, argv, notepadAppProgram());
}
