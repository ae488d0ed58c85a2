#ifndef HEAPINUSE_H
#define HEAPINUSE_H

#include <QtGlobal>

// Bytes this process has allocated on its heap and not freed, from the
// allocator in use (the C library's, or the address sanitizer's).
qint64 heapBytesInUse();

#endif
