#ifndef LISTENPORT_H
#define LISTENPORT_H

// A port for a program under test to listen on, free on every address when
// picked. It is taken below the kernel's range for outgoing connections, so
// that no client of this or another test (a storm of phones) can take it as
// its own local port before the program binds it; another listener still
// can, and the caller starts the program again on a new pick then.
int pickListenPort();

#endif
