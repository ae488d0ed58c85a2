#ifndef FREEDMEMORY_H
#define FREEDMEMORY_H

// Keeps blocks of up to 4 MiB, and up to 512 MiB of freed memory, in the
// heap instead of handing them back to the kernel: a program that takes and
// frees many such blocks at once (a frame per phone) then reuses them rather
// than faulting every page in afresh. Call first thing in main; does nothing
// outside the GNU C library.
void keepFreedMemoryInHeap();

#endif
