#ifndef RESIDENTMEMORY_H
#define RESIDENTMEMORY_H

#include <QtGlobal>

// This process's resident memory in KiB (VmRSS), -1 when unreadable.
qint64 residentKiB();

#endif
