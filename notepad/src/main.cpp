#include "appstartup.h"
#include "notepadprogram.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // Every phone frame is a few hundred KiB, taken in the GUI thread and
    // freed by an encoding thread, and on a new minute every session takes
    // one at once. By default the C library hands such blocks back to the
    // kernel and the next frames fault them in afresh, in the thread that
    // serves every phone; kept in the heap they are reused.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif
    return qMain(argc, argv, notepadAppProgram());
}
