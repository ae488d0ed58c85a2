#ifndef THREADSAFETESTLOG_H
#define THREADSAFETESTLOG_H

// QtTest's log names the running test function in every message and reads
// that name without a lock: a server thread's trace that arrives while the
// test moves on to its next function can read it half-changed and crash the
// test. Called from initTestCase (after QtTest has set up its log), this sends
// the messages of every other thread straight to standard error, each line in
// one write, and leaves the test thread's own messages, and with them
// QTest::ignoreMessage, to QtTest. A handler a test installs later still sees
// every message first.
void useThreadSafeTestLog();

#endif
