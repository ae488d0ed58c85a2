#include "appstartup.h"
#include "freedmemory.h"
#include "notepadprogram.h"

int main(int argc, char *argv[])
{
    // Every phone frame is a few hundred KiB, taken in the GUI thread and
    // freed by an encoding thread, and on a new minute every session takes
    // one at once. By default the C library hands such blocks back to the
    // kernel and the next frames fault them in afresh, in the thread that
    // serves every phone; kept in the heap they are reused.
    keepFreedMemoryInHeap();
    return qMain(argc, argv, notepadAppProgram());
}
