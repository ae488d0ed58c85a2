#ifndef BENCHUSAGE_H
#define BENCHUSAGE_H

// True, after printing usage to standard output, when an argument asks for
// help ("--help", "-h"); the benchmark then ends without measuring.
bool printUsageIfAsked(int argc, char *argv[], const char *usage);

#endif
